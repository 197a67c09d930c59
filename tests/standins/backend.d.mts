// Types of the backend stand-in for the page's unit tests.
// Node's http types stay out of the page's type check: requests and answers are node:http's own.
type IncomingMessage = unknown;
type ServerResponse = unknown;
type Server = unknown;

export interface StandinSession {
  access_token: string;
  token_type: 'bearer';
  expires_in: number;
  expires_at: number;
  refresh_token: string;
  user: { id: string; email: string; [key: string]: unknown };
}

export interface SeenRequest {
  method: string;
  path: string;
  query: string;
  apikey: string | null;
  authorization: string | null;
}

export interface BackendRoute {
  method: string;
  path: string;
  apikey?: false;
  prefix?: true;
  handler(req: IncomingMessage, res: ServerResponse, url: URL, backend: Backend): unknown;
}

export type TableName = 'synced_items' | 'devices';
export type TableRow = Record<string, string>;

export interface InjectedRule {
  table?: TableName;
  method?: string;
  /** Answer with this status (and body) instead of serving the request. */
  status?: number;
  body?: unknown;
  /** Wait this long first. */
  delayMs?: number;
  /** How many requests the rule takes; 1 by default. */
  times?: number;
}

export interface StandinTables {
  rows(table: TableName): TableRow[];
  put(table: TableName, row: Record<string, unknown>): void;
  delete(table: TableName, key: string): void;
  clear(): void;
  inject(rule: InjectedRule): void;
  clearInjected(): void;
}

export type RealtimeFrame = [string | null, string | null, string, string, Record<string, unknown>];

export interface StandinRealtime {
  frames(): { socket: number; frame: RealtimeFrame }[];
  clearFrames(): void;
  channels(): {
    socket: number;
    topic: string;
    sub: string | null;
    bindings: { id: number; event: string; schema?: string; table?: string; filter?: string }[];
  }[];
  dropAll(): void;
  failChannels(): void;
  holdJoins(): void;
  releaseJoins(): void;
}

export interface Backend {
  tables: StandinTables;
  realtime: StandinRealtime;
  url: string;
  anonKey: string;
  serviceRoleKey: string;
  jwtSecret: string;
  server: Server;
  routes: BackendRoute[];
  issueSession(email: string, options?: { expiresIn?: number }): StandinSession;
  isSessionActive(accessToken: string): boolean;
  requests(): SeenRequest[];
  clearRequests(): void;
  addRoute(route: BackendRoute): void;
  close(): Promise<void>;
}

export function startBackend(options?: {
  port?: number;
  accessTokenSeconds?: number;
  routes?: BackendRoute[];
}): Promise<Backend>;
export function signJwt(payload: Record<string, unknown>, secret: string): string;
export function verifyJwt(
  token: string,
  secret: string,
  nowSeconds?: number,
): { claims: Record<string, unknown>; error?: undefined } | { claims?: undefined; error: string };
export function authError(res: ServerResponse, status: number, code: string, message: string): void;
