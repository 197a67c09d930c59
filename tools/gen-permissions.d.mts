import type { Plugin } from 'vite';

export declare const PERMISSIONS_FILE: string;
export declare const GRANTED_COMMANDS_MODULE: string;
export declare function grantedCommands(data: unknown): string[];
export declare function grantedCommandsModuleSource(file?: string): string;
export declare function permissionDataSource(data: unknown, inputName: string): string;
export declare function grantedCommandsPlugin(): Plugin;
