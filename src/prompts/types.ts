// The prompt record the prompt library shares.

export interface PromptMetadata {
  /** Arrived from one of the user's other devices; not uploaded again. */
  isSynced?: boolean;
}

/** One prompt. The persisted fields come first, in the order they are written. */
export interface PromptEntry {
  id: string;
  /** Creation time in milliseconds since the Unix epoch, renewed by every edit; unique in the store. */
  timestamp: number;
  /** Stored trimmed. */
  description: string;
  /** Stored trimmed; may hold `{clipboard}` any number of times. */
  content: string;
  /** Position in the last manual reordering. */
  sortOrder?: number;
  metadata?: PromptMetadata;

  // In memory only.
  isExecuting?: boolean;
  /** The cancellation handle of the running request; present only while executing. */
  abortController?: AbortController;
  /** The failure text of the last run. */
  error?: string;
}

/** One record of the default prompts asset. */
export interface DefaultPromptRecord {
  id: string;
  promptModel: string;
  description: string;
  content: string;
}
