// Types of the website stand-in for the page's unit tests.

export const COMPLETION_PATH: string;

export interface WebsiteAnswer {
  status?: number;
  /** Sent as JSON text. */
  json?: unknown;
  /** Sent as it is (not JSON). */
  body?: string;
  delayMs?: number;
  /** Never answered: the client must give up. */
  hang?: boolean;
  headers?: Record<string, string>;
}

export interface WebsiteRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
  json: unknown;
  /** The client went away before the answer was sent. */
  dropped: boolean;
}

export interface Website {
  url: string;
  port: number;
  setToken(token: string): void;
  script(...answers: WebsiteAnswer[]): void;
  requests(): WebsiteRequest[];
  completions(): WebsiteRequest[];
  reset(): void;
  close(): Promise<void>;
}

export function startWebsite(options?: { token?: string; port?: number; host?: string }): Promise<Website>;
