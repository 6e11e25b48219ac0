// Type declarations of @quorvane/agent-client (quorvane-agent.js).

/** The agent's address: it listens on the loopback interface only. */
export declare const DEFAULT_BASE: "http://127.0.0.1:17890";

/** The agent's reply codes. */
export type ReplyCode = "key" | "bad_data" | "bad_image" | "no_printer" | "not_found" | "problem" | "failed";
/** The client's own codes. */
export type ClientCode = "unreachable" | "blocked" | "closed" | "timeout" | "http";
export type ErrorCode = ReplyCode | ClientCode;

/** A printer's trouble, "" when it is fine. */
export type ProblemWord = "" | "offline" | "paper" | "jam" | "door" | "paused" | "error";

/** The browser's Local Network Access permission for reaching the agent. */
export type AccessState = "granted" | "prompt" | "denied" | "unsupported";

/** The pairing page's languages. */
export type PairingLanguage = "en" | "ar" | "bn" | "ur";

/** A failed call. */
export declare class AgentError extends Error {
  constructor(code: ErrorCode, status: number, problem?: ProblemWord, reply?: unknown, needsPermission?: boolean);
  readonly name: "AgentError";
  /** The agent's reply code, or one of the client's own. */
  readonly code: ErrorCode;
  /** The HTTP status; 0 when there was no reply. */
  readonly status: number;
  /** With code "problem": the printer's trouble. */
  readonly problem: ProblemWord;
  /** The job was deleted from the queue because of the problem. */
  readonly cancelled: boolean;
  /** The agent's reply as it came, when there was one. */
  readonly reply: unknown;
  /** The browser's Local Network Access permission stands in the way (code "blocked"). */
  readonly needsPermission: boolean;
  /** The app should pair again (code "key"). */
  readonly needsPairing: boolean;
}

/** A printer as the agent lists it. */
export interface Printer {
  /** The name to print to. */
  name: string;
  driver: string;
  port: string;
  /** Jobs waiting in its queue. */
  jobs: number;
  problem: ProblemWord;
  /** The computer's default printer. */
  default: boolean;
}

export interface PrintReply {
  ok: true;
  /** The job was still waiting in the queue when the agent stopped watching it. */
  queued?: boolean;
}

export interface HelloReply {
  app: "quorvane-agent";
  /** Whether the key given is the agent's key. */
  key: boolean;
  os: "windows" | "linux";
  ver: string;
}

export interface CallOptions {
  /** The agent's address; DEFAULT_BASE when left out. */
  base?: string;
  /** Milliseconds to wait for the reply; 0 or left out: no limit. */
  timeout?: number;
}

export interface PrintOptions extends CallOptions {
  /** 1 to 50. */
  copies?: number;
  /** The document name in the printer's queue. */
  doc?: string;
}

export interface PngOptions extends PrintOptions {
  /** The printed width in millimetres; 0: the printable width. */
  mm?: number;
}

/** Bytes as the print calls take them. */
export type Bytes = Uint8Array | ArrayBuffer | ArrayBufferView | Blob | number[];

/** Opens the pairing window from a click and resolves with the agent key. */
export declare function pair(options?: { lang?: PairingLanguage; base?: string }): Promise<string>;
/** Whether an agent answers, and whether the key is right. */
export declare function hello(options?: CallOptions & { key?: string }): Promise<HelloReply>;
/** The computer's printers with their state. */
export declare function printers(key: string, options?: CallOptions): Promise<Printer[]>;
/** Sends bytes to a printer unchanged. */
export declare function printRaw(key: string, printer: string, bytes: Bytes, options?: PrintOptions): Promise<PrintReply>;
/** Prints a PNG image at a physical width. */
export declare function printPng(key: string, printer: string, png: Uint8Array | ArrayBuffer | Blob,
                                 options?: PngOptions): Promise<PrintReply>;
/** The browser's Local Network Access permission for this page. */
export declare function access(): Promise<AccessState>;
/** Makes the browser ask for the permission (call from a click); the state afterwards. */
export declare function requestAccess(options?: { base?: string }): Promise<AccessState>;
/** Standard base64 with padding. */
export declare function base64(bytes: Uint8Array): string;
