import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeHost, sample_config } from "./fake_host";
import { key_field, render_page } from "./render_page";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__RAVELO_IPC__;
});

async function open_settings(host: FakeHost) {
  await render_page(host);
  const user = userEvent.setup();
  await user.click(screen.getByRole("button", { name: "Settings" }));
  return user;
}

function selected_models(): string[] {
  const grid = screen.getByRole("group", { name: "Model Selection" });
  return within(grid)
    .getAllByRole("button")
    .filter((b) => b.getAttribute("aria-pressed") === "true")
    .map((b) => b.textContent ?? "");
}

function provider_card(name: RegExp) {
  return screen.getByRole("button", { name });
}

const saved = (host: FakeHost) => host.commands("save_config").map((c) => c.args.newConfig as Record<string, unknown>);
const keys_saved = (host: FakeHost) => host.commands("save_api_key").map((c) => c.args);

describe("provider switching and the key cache", () => {
  it("empties the field for a provider without a key, selects its first model and keeps the typed key for later", async () => {
    const host = new FakeHost(sample_config(), {});
    const user = await open_settings(host);
    await user.type(key_field(), "sk-typed");

    await user.click(provider_card(/^Google Gemini/));
    expect(key_field().value).toBe("");
    expect(key_field().placeholder).toBe("AIza...");
    expect(screen.getByText("API Key (Google Gemini)")).toBeTruthy();
    expect(provider_card(/^Google Gemini/).getAttribute("aria-pressed")).toBe("true");
    expect(selected_models()).toEqual(["🥇Gemini 2.5 Flash (Recommended)Good balance of speed and quality"]);
    expect(
      screen.getByText("Models may vary in cost and response quality. Costs are set by Google Gemini API."),
    ).toBeTruthy();

    await user.click(screen.getByRole("button", { name: "Save Changes" }));
    await screen.findByText("Saved!");
    expect(host.calls.filter((c) => c.cmd.startsWith("save_")).map((c) => c.cmd)).toEqual([
      "save_config",
      "save_api_key",
    ]);
    expect(saved(host)[0]).toMatchObject({ provider: "google", model: "gemini-2.5-flash" });
    expect(keys_saved(host)).toEqual([{ provider: "openai", key: "sk-typed" }]);
  });

  it("brings back a provider's typed text from the cache without asking the host again", async () => {
    const host = new FakeHost(sample_config(), { openai: "sk-stored", google: "AIza-stored" });
    const user = await open_settings(host);
    await user.clear(key_field());
    await user.type(key_field(), "sk-new");

    await user.click(provider_card(/^Google Gemini/));
    expect(key_field().value).toBe("AIza-stored");
    await user.click(provider_card(/^OpenAI/));
    expect(key_field().value).toBe("sk-new");
    expect(key_field().placeholder).toBe("sk-...");
    expect(selected_models()[0]).toMatch(/^🏆GPT-4o \(Recommended\)/);
    await user.click(provider_card(/^Google Gemini/));
    expect(key_field().value).toBe("AIza-stored");

    expect(host.commands("get_api_key").map((c) => c.args.provider)).toEqual(["openai", "google"]);
  });

  it("keeps the typed key on a click of the selected card and resets the model to the first one", async () => {
    const host = new FakeHost({ ...sample_config(), model: "gpt-4o-mini" }, { openai: "sk-stored" });
    const user = await open_settings(host);
    expect(selected_models()[0]).toMatch(/^💸GPT-4o-mini/);
    await user.type(key_field(), "-more");

    await user.click(provider_card(/^OpenAI/));
    expect(key_field().value).toBe("sk-stored-more");
    expect(selected_models()[0]).toMatch(/^🏆GPT-4o /);
    expect(host.commands("get_api_key")).toHaveLength(1);
  });

  it("leaves provider, model and field alone when the key cannot be read", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const host = new FakeHost(sample_config(), { openai: "sk-stored" });
    const user = await open_settings(host);
    host.fail("get_api_key", "keyring locked");

    await user.click(provider_card(/^Google Gemini/));
    expect(error).toHaveBeenCalled();
    expect(provider_card(/^OpenAI/).getAttribute("aria-pressed")).toBe("true");
    expect(key_field().value).toBe("sk-stored");
    expect(screen.queryByRole("status")).toBeNull();
  });
});

describe("save_settings", () => {
  it("saves the configuration, then every non-blank key in cache order, untrimmed", async () => {
    const host = new FakeHost(sample_config(), { openai: "", google: "" });
    const user = await open_settings(host);
    await user.type(key_field(), "  sk-spaced  ");
    await user.click(provider_card(/^Google Gemini/)); // cache: openai
    await user.type(key_field(), "   ");
    await user.click(provider_card(/^OpenAI/)); // cache: openai, google
    await user.click(screen.getByLabelText("Show Preview before pasting"));
    await user.click(screen.getByRole("button", { name: /^GPT-4o-mini/ }));

    await user.click(screen.getByRole("button", { name: "Save Changes" }));
    await screen.findByText("Saved!");
    // The Google field holds spaces only: never sent, so the stored key stays.
    expect(keys_saved(host)).toEqual([{ provider: "openai", key: "  sk-spaced  " }]);
    expect(saved(host)[0]).toEqual({
      ...sample_config(),
      model: "gpt-4o-mini",
      preview_before_paste: true,
    });
  });

  it("writes the keys in the order their providers entered the cache, the selected one in its place", async () => {
    const host = new FakeHost(sample_config(), { openai: "sk-1", google: "AIza-1" });
    const user = await open_settings(host);
    await user.click(provider_card(/^Google Gemini/)); // cache: openai
    await user.click(provider_card(/^OpenAI/)); // cache: openai, google
    await user.clear(key_field());
    await user.type(key_field(), "sk-2");

    await user.click(screen.getByRole("button", { name: "Save Changes" }));
    await screen.findByText("Saved!");
    expect(keys_saved(host)).toEqual([
      { provider: "openai", key: "sk-2" },
      { provider: "google", key: "AIza-1" },
    ]);
  });

  it("keeps a stored model the list does not know, highlighting no card", async () => {
    const host = new FakeHost({ ...sample_config(), model: "gpt-3.5-turbo" });
    const user = await open_settings(host);
    expect(selected_models()).toEqual([]);
    await user.click(screen.getByRole("button", { name: "Save Changes" }));
    expect(saved(host)[0].model).toBe("gpt-3.5-turbo");
  });

  it("shows Saving..., then Saved! for 2000 ms", async () => {
    const host = new FakeHost();
    await render_page(host);
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    host.hold("save_config");

    fireEvent.click(screen.getByRole("button", { name: "Save Changes" }));
    await act(async () => {});
    expect(screen.getByRole("status").textContent).toBe("Saving...");

    await host.release("save_config");
    expect(screen.getByRole("status").textContent).toBe("Saved!");
    await act(async () => vi.advanceTimersByTime(1999));
    expect(screen.getByRole("status").textContent).toBe("Saved!");
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("lets a newer status text outlive the timer of an earlier Saved!", async () => {
    const host = new FakeHost();
    await render_page(host);
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    fireEvent.click(screen.getByRole("button", { name: "Save Changes" }));
    await act(async () => {});
    expect(screen.getByRole("status").textContent).toBe("Saved!");

    await act(async () => vi.advanceTimersByTime(1500));
    host.fail("save_config", "disk full");
    vi.spyOn(console, "error").mockImplementation(() => {});
    fireEvent.click(screen.getByRole("button", { name: "Save Changes" }));
    await act(async () => {});
    await act(async () => vi.advanceTimersByTime(5000));
    expect(screen.getByRole("status").textContent).toBe("Error saving: disk full");
  });

  it.each([
    ["save_config", 0],
    ["save_api_key", 1],
  ])("reports a failing %s and stops there", async (cmd, configs_saved) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const host = new FakeHost(sample_config(), { openai: "sk-1", google: "AIza-1" });
    const user = await open_settings(host);
    await user.click(provider_card(/^Google Gemini/));
    host.fail(cmd, "Failed to write: permission denied");

    await user.click(screen.getByRole("button", { name: "Save Changes" }));
    expect(await screen.findByText("Error saving: Failed to write: permission denied")).toBeTruthy();
    // One attempted call of the failing command, nothing after it.
    expect(host.commands("save_api_key")).toHaveLength(cmd === "save_config" ? 0 : 1);
    expect(host.config.provider).toBe(configs_saved ? "google" : "openai");
    // The choices stay on the tab.
    expect(provider_card(/^Google Gemini/).getAttribute("aria-pressed")).toBe("true");
  });
});

describe("a provider the catalogue does not know", () => {
  it("is shown by its id, selects no card and is saved unchanged", async () => {
    const host = new FakeHost({ ...sample_config(), provider: "mistral", model: "mistral-large" }, { mistral: "m-1" });
    const user = await open_settings(host);
    expect(screen.getByLabelText("API Key (mistral)")).toHaveProperty("value", "m-1");
    expect(screen.queryAllByRole("button", { pressed: true })).toEqual([]);

    await user.click(screen.getByRole("button", { name: "Save Changes" }));
    await screen.findByText("Saved!");
    expect(saved(host)[0]).toMatchObject({ provider: "mistral", model: "mistral-large" });
    expect(keys_saved(host)).toEqual([{ provider: "mistral", key: "m-1" }]);

    await host.emit("processing_start");
    expect(screen.getByText("Using mistral")).toBeTruthy();
  });
});
