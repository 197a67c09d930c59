import type { Plugin } from 'vite';

export declare const HOST_COMMANDS_FILE: string;
export declare const HOST_COMMANDS_MODULE: string;
export declare function hostCommandNames(source: string): string[];
export declare function hostCommandsModuleSource(file?: string): string;
export declare function hostCommandsPlugin(): Plugin;
