import { afterEach, describe, expect, it, vi } from "vitest";
import { hideWindow, invoke, listen } from "../../src/host";
import { FakeHost } from "./fake_host";

afterEach(() => {
  delete window.__RAVELO_IPC__;
});

describe("host client", () => {
  it("passes a command's answer and its error text through unchanged", async () => {
    const host = new FakeHost(undefined, { google: "AIza-1" }).install();
    await expect(invoke("get_api_key", { provider: "google" })).resolves.toBe("AIza-1");
    host.fail("save_config", "Failed to save config: disk full");
    await expect(invoke("save_config", { newConfig: {} })).rejects.toBe("Failed to save config: disk full");
  });

  it("subscribes with a registered handler, receives only its event, and unlistens", async () => {
    const host = new FakeHost().install();
    const seen: unknown[] = [];
    const unlisten = await listen("preview-update", (m) => seen.push(m));

    const call = host.commands("plugin:event|listen")[0];
    expect(call.args).toEqual({ event: "preview-update", target: { kind: "Any" }, handler: expect.any(Number) });

    await host.emit("processing_start");
    await host.emit("preview-update", { original: "a", rewritten: "b" });
    expect(seen).toEqual([{ event: "preview-update", id: 1, payload: { original: "a", rewritten: "b" } }]);

    await unlisten();
    expect(host.commands("plugin:event|unlisten")[0].args).toEqual({ event: "preview-update", eventId: 1 });
    expect(host.live_subscriptions()).toEqual([]);
    await host.emit("preview-update", { original: "c", rewritten: "d" });
    expect(seen).toHaveLength(1);
  });

  it("gives the handler id back when the subscription is refused", async () => {
    const unregister = vi.fn();
    window.__RAVELO_IPC__ = {
      invoke: () => Promise.reject("plugin:event|listen not allowed"),
      register: () => 7,
      unregister,
    };
    await expect(listen("processing_start", () => {})).rejects.toBe("plugin:event|listen not allowed");
    expect(unregister).toHaveBeenCalledWith(7);
  });

  it("hides window main", async () => {
    const host = new FakeHost().install();
    await hideWindow();
    expect(host.calls).toEqual([{ cmd: "plugin:window|hide", args: { label: "main" } }]);
  });

  it("rejects every call when no host is present", async () => {
    await expect(invoke("get_config")).rejects.toMatch(/not available/);
    await expect(listen("x", () => {})).rejects.toMatch(/not available/);
  });
});
