import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SettingsPage } from "../../src/settings_page";
import { FakeHost, sample_config } from "./fake_host";
import { render_page } from "./render_page";

afterEach(() => {
  cleanup();
  delete window.__RAVELO_IPC__;
});

const PAYLOAD = { original: "teh  quick\nfox", rewritten: "The quick fox." };

function rewritten_field(): HTMLTextAreaElement {
  return screen.getByLabelText("Rewritten") as HTMLTextAreaElement;
}

const dialog = () => screen.queryByRole("dialog", { name: "Review Changes" });

describe("processing events", () => {
  it("shows ProcessingView with the provider's name until processing_complete", async () => {
    const host = new FakeHost({ ...sample_config(), provider: "google" });
    await render_page(host);

    await host.emit("processing_start");
    expect(screen.getByRole("heading", { name: "Refining text..." })).toBeTruthy();
    expect(screen.getByText("Using Google Gemini")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Settings" })).toBeNull();

    await host.emit("processing_complete");
    expect(screen.getByRole("heading", { name: "Automation Actions" })).toBeTruthy();
  });

  it("keeps the main view and the same fields of an edit in progress, its text and caret, through a press", async () => {
    const host = new FakeHost();
    await render_page(host);
    const user = userEvent.setup();
    await user.click(screen.getAllByRole("button", { name: "Edit" })[0]);
    const prompt = screen.getByLabelText("Prompt") as HTMLTextAreaElement;
    await user.type(prompt, " Keep it short.");
    prompt.setSelectionRange(3, 7);
    const sidebar = screen.getByRole("navigation");

    await host.emit("processing_start");
    expect(sidebar.isConnected).toBe(true);
    await host.emit("processing_complete");

    expect(screen.getByRole("navigation")).toBe(sidebar);
    expect(screen.getByLabelText("Prompt")).toBe(prompt);
    expect(prompt.value).toBe("Polish this text. Keep it short.");
    expect([prompt.selectionStart, prompt.selectionEnd]).toEqual([3, 7]);
    expect(host.commands("save_config")).toEqual([]);
  });

  it("opens the dialog on preview-update, also without a processing_start before it", async () => {
    const host = new FakeHost();
    await render_page(host);

    await host.emit("preview-update", PAYLOAD);
    expect(dialog()).toBeTruthy();
    expect(screen.getByRole("textbox", { name: "Original" }).textContent).toBe(PAYLOAD.original);
    expect(rewritten_field().value).toBe(PAYLOAD.rewritten);

    await host.emit("processing_start");
    await host.emit("preview-update", { original: "b", rewritten: "c" });
    expect(rewritten_field().value).toBe("c");
    expect(screen.queryByRole("heading", { name: "Refining text..." })).toBeNull();
  });

  it("drops an open preview and its edits on processing_start", async () => {
    const host = new FakeHost();
    await render_page(host);
    await host.emit("preview-update", PAYLOAD);
    await userEvent.setup().type(rewritten_field(), " Edited.");

    await host.emit("processing_start");
    await host.emit("processing_complete");
    expect(dialog()).toBeNull();
    expect(host.commands("perform_paste")).toEqual([]);
  });

  it("keeps the loading view in front of a processing_start during the load", async () => {
    const host = new FakeHost();
    host.install();
    host.hold("get_config");
    render(<SettingsPage />);
    await host.emit("processing_start");
    expect(screen.getByText("Loading...")).toBeTruthy();

    await host.release("get_config");
    expect(await screen.findByRole("heading", { name: "Refining text..." })).toBeTruthy();
  });
});

describe("the preview dialog", () => {
  it("hides the window first, then pastes the edited text, and closes", async () => {
    const host = new FakeHost();
    await render_page(host);
    await host.emit("preview-update", PAYLOAD);
    const user = userEvent.setup();
    await user.clear(rewritten_field());
    await user.type(rewritten_field(), "My own words.");
    host.hold("plugin:window|hide");

    await user.click(screen.getByRole("button", { name: "Apply & Paste" }));
    // Nothing is pasted while the window is still up.
    expect(host.commands("perform_paste")).toEqual([]);
    await host.release("plugin:window|hide");

    const tail = host.calls.slice(-2);
    expect(tail).toEqual([
      { cmd: "plugin:window|hide", args: { label: "main" } },
      { cmd: "perform_paste", args: { text: "My own words." } },
    ]);
    expect(dialog()).toBeNull();
  });

  it("pastes an emptied text as it is, and only once for a double click", async () => {
    const host = new FakeHost();
    await render_page(host);
    await host.emit("preview-update", PAYLOAD);
    const user = userEvent.setup();
    await user.clear(rewritten_field());
    host.hold("plugin:window|hide");

    await user.dblClick(screen.getByRole("button", { name: "Apply & Paste" }));
    await host.release("plugin:window|hide");
    expect(host.commands("perform_paste").map((c) => c.args)).toEqual([{ text: "" }]);
  });

  it.each(["plugin:window|hide", "perform_paste"])(
    "shows Apply Failed with the error and keeps the dialog when %s fails",
    async (cmd) => {
      const error = vi.spyOn(console, "error").mockImplementation(() => {});
      const host = new FakeHost();
      await render_page(host);
      await host.emit("preview-update", PAYLOAD);
      await userEvent.setup().type(rewritten_field(), "!");
      host.fail(cmd, `${cmd} refused`);

      await userEvent.setup().click(screen.getByRole("button", { name: "Apply & Paste" }));
      expect((await screen.findByRole("status")).textContent).toBe(`Apply Failed: ${cmd} refused`);
      expect(error).toHaveBeenCalled();
      expect(dialog()).toBeTruthy();
      expect(rewritten_field().value).toBe(PAYLOAD.rewritten + "!");
      expect(host.commands("perform_paste")).toHaveLength(cmd === "perform_paste" ? 1 : 0);
    },
  );

  it("cancels: closes, hides the window and pastes nothing, even when the hide fails", async () => {
    const host = new FakeHost();
    await render_page(host);
    await host.emit("preview-update", PAYLOAD);
    host.fail("plugin:window|hide", "no window");

    await userEvent.setup().click(screen.getByRole("button", { name: "Cancel" }));
    expect(dialog()).toBeNull();
    expect(host.commands("plugin:window|hide")).toHaveLength(1);
    expect(host.commands("perform_paste")).toEqual([]);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("keeps the sidebar and tab out of reach while open", async () => {
    const host = new FakeHost();
    await render_page(host);
    await host.emit("preview-update", PAYLOAD);
    expect(document.querySelector("nav.sidebar")?.hasAttribute("inert")).toBe(true);
    expect(document.querySelector("main.content")?.hasAttribute("inert")).toBe(true);
    await userEvent.setup().click(screen.getByRole("button", { name: "Cancel" }));
    expect(document.querySelector("nav.sidebar")?.hasAttribute("inert")).toBe(false);
  });
});
