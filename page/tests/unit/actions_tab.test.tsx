import { cleanup, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { prompt_preview } from "../../src/actions_tab";
import type { Action } from "../../src/types";
import { FakeHost, sample_config } from "./fake_host";
import { key_field, render_page } from "./render_page";

// jsdom lays nothing out and has no scrollIntoView: record the calls instead.
let scroll_into_view: Mock<Element["scrollIntoView"]>;
beforeEach(() => {
  scroll_into_view = vi.fn<Element["scrollIntoView"]>();
  Element.prototype.scrollIntoView = scroll_into_view;
});

afterEach(() => {
  cleanup();
  delete window.__RAVELO_IPC__;
  delete (Element.prototype as Partial<Element>).scrollIntoView;
});

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const saved_lists = (host: FakeHost) =>
  host.commands("save_config").map((c) => (c.args.newConfig as { actions: Action[] }).actions);

const card_names = () => screen.queryAllByRole("heading", { level: 3 }).map((h) => h.textContent);

function card_of(name: string): HTMLElement {
  return screen.getByRole("heading", { level: 3, name }).closest(".action-card") as HTMLElement;
}

describe("the prompt preview", () => {
  it.each([
    ["Short.", "Short...."],
    ["x".repeat(60), "x".repeat(60) + "..."],
    ["y".repeat(61), "y".repeat(60) + "..."],
    // 59 letters and an emoji: the cut counts UTF-16 code units, not characters.
    ["z".repeat(59) + "😀tail", "z".repeat(59) + "\ud83d..."],
    ["", "..."],
  ])("of %j is %j", (prompt, preview) => {
    expect(prompt_preview(prompt)).toBe(preview);
  });

  it("is what a card shows, with the hotkey as stored", async () => {
    const long = "Rewrite the following text so that it sounds friendly and clear to every reader.";
    const host = new FakeHost({
      ...sample_config(),
      actions: [{ id: "x", name: "Friendly", hotkey: "ctrl + alt+F", prompt: long }],
    });
    await render_page(host);
    const card = card_of("Friendly");
    expect(within(card).getByText(long.slice(0, 60) + "...")).toBeTruthy();
    expect(within(card).getByText("ctrl + alt+F")).toBeTruthy();
  });
});

describe("action routines", () => {
  it("adds two New Action cards with their own version-4 ids, the newest in edit mode", async () => {
    const host = new FakeHost();
    await render_page(host);
    const user = userEvent.setup();

    await user.click(screen.getByRole("button", { name: "+ New Action" }));
    await screen.findByText("Saved!");
    expect(screen.getByLabelText("Name")).toHaveProperty("value", "New Action");
    expect(screen.getByLabelText("Hotkey")).toHaveProperty("value", "Ctrl+Shift+X");
    expect(screen.getByLabelText("Prompt")).toHaveProperty("value", "Summarize this text.");
    await user.click(screen.getByRole("button", { name: "+ New Action" }));
    await screen.findByText("New Action");

    const lists = saved_lists(host);
    expect(lists).toHaveLength(2);
    const added = lists[1].slice(2);
    expect(added.map((a) => [a.name, a.hotkey, a.prompt])).toEqual([
      ["New Action", "Ctrl+Shift+X", "Summarize this text."],
      ["New Action", "Ctrl+Shift+X", "Summarize this text."],
    ]);
    expect(added[0].id).toMatch(UUID_V4);
    expect(added[1].id).toMatch(UUID_V4);
    expect(added[0].id).not.toBe(added[1].id);
    expect(lists[1].slice(0, 2)).toEqual(sample_config().actions);
    // The first new card left edit mode when the second was added.
    expect(card_names()).toEqual(["Polish", "Shorten", "New Action"]);
    expect(screen.getAllByLabelText("Name")).toHaveLength(1);
  });

  it("scrolls a new card into view once, when its save has made it appear", async () => {
    const host = new FakeHost();
    await render_page(host);
    const user = userEvent.setup();
    host.hold("save_config");
    await user.click(screen.getByRole("button", { name: "+ New Action" }));
    expect(scroll_into_view).not.toHaveBeenCalled();

    await host.release("save_config");
    const card = screen.getByLabelText("Name").closest(".action-card");
    expect(scroll_into_view.mock.contexts).toEqual([card]);
    await user.type(screen.getByLabelText("Name"), " 2");
    await user.click(within(card_of("Polish")).getByRole("button", { name: "Edit" }));
    expect(scroll_into_view).toHaveBeenCalledTimes(1);
  });

  type User = ReturnType<typeof userEvent.setup>;
  const tabs_away = async (user: User) => user.click(screen.getByRole("button", { name: "Settings" }));
  const tabs_back = async (user: User) => user.click(screen.getByRole("button", { name: "My Actions" }));
  const edits_other = async (user: User) => user.click(within(card_of("Polish")).getByRole("button", { name: "Edit" }));
  it.each([
    ["the Settings tab is shown", tabs_away, tabs_back],
    ["another card is being edited", edits_other, async () => {}],
  ])("does not scroll to a new card that appears while %s", async (_, before_save, after_save) => {
    const host = new FakeHost();
    await render_page(host);
    const user = userEvent.setup();
    host.hold("save_config");
    await user.click(screen.getByRole("button", { name: "+ New Action" }));
    await before_save(user);
    await host.release("save_config");
    await after_save(user);
    expect(document.querySelectorAll(".action-card")).toHaveLength(3);
    expect(scroll_into_view).not.toHaveBeenCalled();
  });

  it("shows no new card when its save fails", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const host = new FakeHost();
    await render_page(host);
    host.fail("save_config", "disk full");
    await userEvent.setup().click(screen.getByRole("button", { name: "+ New Action" }));
    await screen.findByText("Error saving: disk full");
    expect(card_names()).toEqual(["Polish", "Shorten"]);
  });

  it("edits A, then B: A shows its saved values again and B opens with its own", async () => {
    const host = new FakeHost();
    await render_page(host);
    const user = userEvent.setup();

    await user.click(within(card_of("Polish")).getByRole("button", { name: "Edit" }));
    await user.type(screen.getByLabelText("Name"), " more");
    await user.click(within(card_of("Shorten")).getByRole("button", { name: "Edit" }));

    expect(card_names()).toEqual(["Polish"]);
    expect(screen.getByLabelText("Name")).toHaveProperty("value", "Shorten");
    expect(screen.getByLabelText("Prompt")).toHaveProperty("value", "Make this shorter.");
    expect(host.commands("save_config")).toEqual([]);
  });

  it("shows the old values until the edit's save succeeds, and only the edited action changes", async () => {
    const host = new FakeHost();
    await render_page(host);
    const user = userEvent.setup();
    await user.click(within(card_of("Shorten")).getByRole("button", { name: "Edit" }));
    await user.clear(screen.getByLabelText("Hotkey"));
    await user.type(screen.getByLabelText("Hotkey"), "Ctrl+Alt+9");
    host.hold("save_config");

    await user.click(screen.getByRole("button", { name: "Save" }));
    expect(within(card_of("Shorten")).getByText("Ctrl+Alt+S")).toBeTruthy();
    await host.release("save_config");
    expect(within(card_of("Shorten")).getByText("Ctrl+Alt+9")).toBeTruthy();
    expect(saved_lists(host)[0]).toEqual([
      sample_config().actions[0],
      { ...sample_config().actions[1], hotkey: "Ctrl+Alt+9" },
    ]);
  });

  it("deletes only after OK in the confirmation; Cancel changes and saves nothing", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    const host = new FakeHost();
    await render_page(host);
    const user = userEvent.setup();

    await user.click(within(card_of("Polish")).getByRole("button", { name: "Delete" }));
    expect(confirm).toHaveBeenCalledWith("Delete this action?");
    expect(host.commands("save_config")).toEqual([]);
    expect(card_names()).toEqual(["Polish", "Shorten"]);

    confirm.mockReturnValue(true);
    await user.click(within(card_of("Polish")).getByRole("button", { name: "Delete" }));
    await screen.findByText("Saved!");
    expect(card_names()).toEqual(["Shorten"]);
    await user.click(within(card_of("Shorten")).getByRole("button", { name: "Delete" }));
    await screen.findByRole("heading", { name: "Automation Actions" });
    expect(saved_lists(host)).toEqual([[sample_config().actions[1]], []]);
    expect(card_names()).toEqual([]);
  });

  it("saves unsaved Settings choices and every non-blank key with a list change", async () => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    const host = new FakeHost(sample_config(), { openai: "sk-1" });
    await render_page(host);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Settings" }));
    await user.click(screen.getByRole("button", { name: /^Google Gemini/ }));
    await user.type(key_field(), "AIza-typed");
    await user.click(screen.getByRole("button", { name: "My Actions" }));

    await user.click(within(card_of("Polish")).getByRole("button", { name: "Delete" }));
    await screen.findByText("Saved!");
    expect(host.commands("save_config")[0].args.newConfig).toMatchObject({
      provider: "google",
      model: "gemini-2.5-flash",
    });
    expect(host.commands("save_api_key").map((c) => c.args)).toEqual([
      { provider: "openai", key: "sk-1" },
      { provider: "google", key: "AIza-typed" },
    ]);
  });
});

describe("overlapping saves", () => {
  it("runs a second list change after the first and builds it on the first one's list", async () => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    const host = new FakeHost(sample_config(), { openai: "sk-1" });
    await render_page(host);
    const user = userEvent.setup();
    host.hold("save_config");

    await user.click(screen.getByRole("button", { name: "+ New Action" }));
    await user.click(within(card_of("Polish")).getByRole("button", { name: "Delete" }));
    // The second save waits: its save_config must not land between the
    // first one's save_config and its keys.
    expect(host.held_calls("save_config")).toHaveLength(1);

    await host.release("save_config");
    expect(host.calls.filter((c) => c.cmd.startsWith("save_")).map((c) => c.cmd)).toEqual([
      "save_config",
      "save_api_key",
      "save_config",
    ]);
    await host.release("save_config");

    const [first, second] = saved_lists(host);
    expect(first.map((a) => a.name)).toEqual(["Polish", "Shorten", "New Action"]);
    expect(second).toEqual(first.slice(1));
    // The page shows what the program holds now; the new card is in edit mode.
    expect(card_names()).toEqual(["Shorten"]);
    expect(screen.getByLabelText("Name")).toHaveProperty("value", "New Action");
    expect(document.querySelectorAll(".action-card")).toHaveLength(2);
    expect((host.config.actions as Action[]).map((a) => a.name)).toEqual(["Shorten", "New Action"]);
  });

  it("lets Save Changes during a list change keep that change", async () => {
    const host = new FakeHost();
    await render_page(host);
    const user = userEvent.setup();
    host.hold("save_config");

    await user.click(screen.getByRole("button", { name: "+ New Action" }));
    await user.click(screen.getByRole("button", { name: "Settings" }));
    await user.click(screen.getByRole("button", { name: "Save Changes" }));
    await host.release("save_config");
    await host.release("save_config");

    const with_new = ["Polish", "Shorten", "New Action"];
    expect(saved_lists(host).map((list) => list.map((a) => a.name))).toEqual([with_new, with_new]);
    expect((host.config.actions as Action[]).map((a) => a.name)).toEqual(with_new);
    await user.click(screen.getByRole("button", { name: "My Actions" }));
    expect(screen.getByLabelText("Name")).toHaveProperty("value", "New Action");
  });

  it("builds the next change on the page's list once a failed save is over", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(window, "confirm").mockReturnValue(true);
    const host = new FakeHost();
    await render_page(host);
    const user = userEvent.setup();
    host.fail("save_config", "disk full");

    await user.click(within(card_of("Polish")).getByRole("button", { name: "Delete" }));
    await screen.findByText("Error saving: disk full");
    expect(card_names()).toEqual(["Polish", "Shorten"]);

    host.fail("save_config", "still full");
    await user.click(within(card_of("Shorten")).getByRole("button", { name: "Delete" }));
    await screen.findByText("Error saving: still full");
    expect(saved_lists(host)[1]).toEqual([sample_config().actions[0]]);
  });

  it("keeps the key field with the provider shown when a switch happens during a save", async () => {
    const host = new FakeHost(sample_config(), { openai: "sk-1", google: "AIza-1" });
    await render_page(host);
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Settings" }));
    host.hold("save_config");

    await user.click(screen.getByRole("button", { name: "Save Changes" }));
    await user.click(screen.getByRole("button", { name: /^Google Gemini/ }));
    await host.release("save_config");
    await screen.findByText("Saved!");

    expect(screen.getByRole("button", { name: /^Google Gemini/ }).getAttribute("aria-pressed")).toBe("true");
    expect(key_field().value).toBe("AIza-1");
    host.hold("save_api_key");
    // A following save must not store Google's key as OpenAI's.
    await user.click(screen.getByRole("button", { name: "Save Changes" }));
    await host.release("save_config");
    expect(host.held_calls("save_api_key")[0].args).toEqual({ provider: "openai", key: "sk-1" });
    await host.release("save_api_key");
    expect(host.held_calls("save_api_key")[0].args).toEqual({ provider: "google", key: "AIza-1" });
  });
});
