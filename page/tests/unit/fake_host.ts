// A stand-in for the program's bridge: answers like the program, records
// every call and every event it delivers, and can hold or fail a command.
import { act } from "@testing-library/react";
import type { HostEvent } from "../../src/host";
import type { AppConfig } from "../../src/types";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

interface Held {
  call: Call;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

export function sample_config(): AppConfig {
  return {
    config_version: 2,
    provider: "openai",
    model: "gpt-4o",
    api_key: null,
    preview_before_paste: false,
    actions: [
      { id: "a1", name: "Polish", hotkey: "Ctrl+Alt+P", prompt: "Polish this text." },
      { id: "a2", name: "Shorten", hotkey: "Ctrl+Alt+S", prompt: "Make this shorter." },
    ],
  };
}

export class FakeHost {
  readonly calls: Call[] = [];
  readonly delivered: HostEvent[] = [];
  config: Record<string, unknown>;
  keys: Record<string, string>;

  private handlers = new Map<number, (message: HostEvent) => void>();
  private subscriptions = new Map<number, { event: string; handler: number }>();
  private next_handler = 1;
  private next_event = 1;
  private failures = new Map<string, string>();
  private holding = new Set<string>();
  private held: Held[] = [];

  constructor(config: Record<string, unknown> = sample_config(), keys: Record<string, string> = {}) {
    this.config = config;
    this.keys = keys;
  }

  install(): this {
    window.__RAVELO_IPC__ = {
      invoke: (cmd, args) => this.invoke(cmd, args),
      register: (fn) => {
        const id = this.next_handler++;
        this.handlers.set(id, fn);
        return id;
      },
      unregister: (id) => {
        this.handlers.delete(id);
      },
    };
    return this;
  }

  /** Every later call of cmd fails with text (the host rejects with a string). */
  fail(cmd: string, text: string) {
    this.failures.set(cmd, text);
  }

  /** Later calls of cmd wait until released one by one. */
  hold(cmd: string) {
    this.holding.add(cmd);
  }

  held_calls(cmd: string): Call[] {
    return this.held.filter((h) => h.call.cmd === cmd).map((h) => h.call);
  }

  /** Answers the oldest held call of cmd, as the program would, or with a failure. */
  async release(cmd: string, failure?: string) {
    const index = this.held.findIndex((h) => h.call.cmd === cmd);
    if (index < 0) throw new Error(`no held call of ${cmd}`);
    const [h] = this.held.splice(index, 1);
    await act(async () => {
      if (failure !== undefined) h.reject(failure);
      else h.resolve(this.answer(h.call));
    });
  }

  commands(...names: string[]): Call[] {
    return this.calls.filter((c) => names.length === 0 || names.includes(c.cmd));
  }

  /** Sends an event to every live subscription, as the program does. */
  async emit(event: string, payload: unknown = null) {
    await act(async () => {
      for (const [id, sub] of this.subscriptions) {
        if (sub.event !== event) continue;
        const message = { event, id, payload };
        this.delivered.push(message);
        this.handlers.get(sub.handler)?.(message);
      }
    });
  }

  live_subscriptions(): string[] {
    return [...this.subscriptions.values()].map((s) => s.event);
  }

  private invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const call = { cmd, args: structuredClone(args) };
    this.calls.push(call);
    const failure = this.failures.get(cmd);
    if (failure !== undefined) return Promise.reject(failure);
    if (this.holding.has(cmd)) {
      return new Promise((resolve, reject) => this.held.push({ call, resolve, reject }));
    }
    try {
      return Promise.resolve(this.answer(call));
    } catch (error) {
      return Promise.reject(String(error));
    }
  }

  private answer({ cmd, args }: Call): unknown {
    switch (cmd) {
      case "get_config":
        return structuredClone(this.config);
      case "get_api_key":
        return this.keys[args.provider as string] ?? "";
      case "save_config":
        this.config = structuredClone(args.newConfig as Record<string, unknown>);
        return null;
      case "save_api_key":
        this.keys[args.provider as string] = args.key as string;
        return null;
      case "perform_paste":
      case "plugin:window|hide":
        return null;
      case "plugin:event|listen": {
        const id = this.next_event++;
        this.subscriptions.set(id, { event: args.event as string, handler: args.handler as number });
        return id;
      }
      case "plugin:event|unlisten":
        this.subscriptions.delete(args.eventId as number);
        return null;
      default:
        throw new Error(`fake host: unexpected call ${cmd}`);
    }
  }
}
