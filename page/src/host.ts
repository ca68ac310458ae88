// The page's client library over the bridge that the program injects as
// window.__RAVELO_IPC__. Nothing else in the page touches a host global.

export interface HostEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

interface Bridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  register(fn: (message: HostEvent) => void): number;
  unregister(id: number): void;
}

declare global {
  interface Window {
    __RAVELO_IPC__?: Bridge;
  }
}

const NO_BRIDGE = "The Ravelo host is not available";

function bridge(): Bridge | undefined {
  return window.__RAVELO_IPC__;
}

/** Calls a command or host operation; rejects with the host's error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  return b.invoke(cmd, args) as Promise<T>;
}

export type Unlisten = () => Promise<void>;

/** Subscribes to an event from any target; resolves to the function that ends it. */
export function listen<T = unknown>(
  event: string,
  handler: (message: HostEvent<T>) => void,
): Promise<Unlisten> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  const handler_id = b.register(handler as (message: HostEvent) => void);
  return b
    .invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: handler_id })
    .then(
      (event_id) => async () => {
        try {
          await b.invoke("plugin:event|unlisten", { event, eventId: event_id });
        } finally {
          b.unregister(handler_id);
        }
      },
      (error: unknown) => {
        b.unregister(handler_id);
        throw error;
      },
    );
}

/** Hides the page's own window. */
export function hideWindow(): Promise<void> {
  return invoke<void>("plugin:window|hide", { label: "main" });
}

/** The text of a failure as the host gave it (the host rejects with a string). */
export function error_text(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
