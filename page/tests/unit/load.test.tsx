import { act, cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SettingsPage } from "../../src/settings_page";
import { FakeHost, sample_config } from "./fake_host";
import { key_field, render_page } from "./render_page";

afterEach(() => {
  cleanup();
  delete window.__RAVELO_IPC__;
});

describe("start of the page", () => {
  it("asks for the configuration first and subscribes without waiting for it", async () => {
    const host = new FakeHost().install();
    host.hold("get_config");
    render(<SettingsPage />);
    await act(async () => {});

    expect(host.calls.map((c) => [c.cmd, c.args.event])).toEqual([
      ["get_config", undefined],
      ["plugin:event|listen", "preview-update"],
      ["plugin:event|listen", "processing_start"],
      ["plugin:event|listen", "processing_complete"],
    ]);
    expect(host.calls[0].args).toEqual({});
    expect(screen.getByText("Loading...")).toBeTruthy();

    await host.release("get_config");
    expect(await screen.findByRole("heading", { name: "Automation Actions" })).toBeTruthy();
    expect(host.commands("get_api_key").map((c) => c.args)).toEqual([{ provider: "openai" }]);
  });

  it.each([
    ["empty", ""],
    ["null", null],
    ["missing", undefined],
  ])("treats a %s provider as openai and writes openai on the next save", async (_, provider) => {
    const config: Record<string, unknown> = { ...sample_config(), provider };
    if (provider === undefined) delete config.provider;
    const host = new FakeHost(config, { openai: "sk-stored" });
    await render_page(host);

    expect(host.commands("get_api_key")[0].args).toEqual({ provider: "openai" });
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Settings" }));
    expect(screen.getByRole("button", { name: /^OpenAI/ }).getAttribute("aria-pressed")).toBe("true");
    expect(key_field().value).toBe("sk-stored");
    expect(host.commands("save_config")).toEqual([]);

    await user.click(screen.getByRole("button", { name: "Save Changes" }));
    expect((host.commands("save_config")[0].args.newConfig as { provider: string }).provider).toBe("openai");
  });

  it("shows the preview option unchecked when the configuration lacks it, and sends the rest unchanged", async () => {
    const config: Record<string, unknown> = { ...sample_config(), api_key: "file-key", extra: 1 };
    delete config.preview_before_paste;
    const host = new FakeHost(config);
    await render_page(host);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Settings" }));

    expect((screen.getByLabelText("Show Preview before pasting") as HTMLInputElement).checked).toBe(false);
    await user.click(screen.getByRole("button", { name: "Save Changes" }));
    expect(host.commands("save_config")[0].args.newConfig).toEqual({
      ...sample_config(),
      api_key: "file-key",
      extra: 1,
      preview_before_paste: false,
    });
  });

  it.each(["get_config", "get_api_key"])("stays on Loading... with the failure text when %s fails", async (cmd) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const host = new FakeHost().install();
    host.fail(cmd, "store unavailable");
    render(<SettingsPage />);

    expect(await screen.findByRole("status")).toHaveProperty("textContent", "Failed to load settings.");
    expect(screen.getByText("Loading...")).toBeTruthy();
    expect(error).toHaveBeenCalled();
    // The load is not repeated.
    expect(host.commands("get_config")).toHaveLength(1);
  });

  it("keeps a draft, the typed key and unsaved choices across tab changes", async () => {
    const host = new FakeHost();
    await render_page(host);
    const user = userEvent.setup();
    await user.click(screen.getAllByRole("button", { name: "Edit" })[0]);
    await user.type(screen.getByLabelText("Name"), "!");
    await user.click(screen.getByRole("button", { name: "Settings" }));
    await user.type(key_field(), "sk-typed");
    await user.click(screen.getByLabelText("Show Preview before pasting"));
    await user.click(screen.getByRole("button", { name: "My Actions" }));
    expect(screen.getByLabelText("Name")).toHaveProperty("value", "Polish!");
    await user.click(screen.getByRole("button", { name: "Settings" }));
    expect(key_field().value).toBe("sk-typed");
    expect((screen.getByLabelText("Show Preview before pasting") as HTMLInputElement).checked).toBe(true);
    expect(host.commands("save_config")).toEqual([]);
  });

  it("opens each tab at its top, not at the other tab's scroll position", async () => {
    await render_page(new FakeHost());
    const user = userEvent.setup();
    screen.getByRole("main").scrollTop = 400;
    await user.click(screen.getByRole("button", { name: "Settings" }));
    expect(screen.getByRole("main").scrollTop).toBe(0);
    screen.getByRole("main").scrollTop = 250;
    await user.click(screen.getByRole("button", { name: "My Actions" }));
    expect(screen.getByRole("main").scrollTop).toBe(0);
  });
});
