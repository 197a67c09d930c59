import type { Plugin } from 'vite';

export declare const EMOJI_DATA_MODULE: string;
export declare function buildEmojiData(): { dataSet: unknown; i18n: Record<string, { categories: Record<string, string> }> };
export declare function emojiDataModuleSource(): string;
export declare function emojiDataPlugin(): Plugin;
