// The built page in Debian's Chromium at the window's size of 850 x 600,
// against a fake host, with screenshots of every view for a person to look at.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const page_root = resolve(here, "../..");
const WIDTH = 850;
const HEIGHT = 600;
const CHROMIUM = process.env.RAVELO_CHROMIUM ?? "/usr/bin/chromium";
const shots = resolve(process.env.RAVELO_SCREENSHOT_DIR ?? join(page_root, "test-results", "screenshots"));

const MIME = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
};

let dist;
let server;
let origin;
let context;
let page;
let scratch;
const foreign_requests = [];
const page_errors = [];

function serve(root) {
  return createServer((req, res) => {
    const path = new URL(req.url, "http://localhost").pathname;
    const file = normalize(join(root, path === "/" ? "/index.html" : path));
    if (!file.startsWith(root) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": MIME[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
}

/** Opens the page; settings, when given, are merged over the fake host's. */
async function open_page(settings) {
  const query = settings === undefined ? "" : `?config=${encodeURIComponent(JSON.stringify(settings))}`;
  await page.goto(`${origin}/${query}`);
  await page.getByRole("heading", { name: "Automation Actions" }).waitFor();
}

async function settle() {
  // Finite animations (slide-ins, fades) end before anything is measured.
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect?.getTiming().iterations !== Infinity)
        .map((a) => a.finished),
    ),
  );
}

async function shot(name) {
  await settle();
  const file = join(shots, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

/** Everything that sticks out of the window or makes a column scroll sideways. */
async function overflow() {
  return page.evaluate(() => {
    const width = window.innerWidth;
    const name = (el) => `${el.tagName.toLowerCase()}${el.className ? "." + String(el.className).replace(/ /g, ".") : ""}`;
    const found = [];
    const doc = document.scrollingElement;
    if (doc.scrollWidth > width) found.push(`document is ${doc.scrollWidth}px wide`);
    for (const el of document.querySelectorAll("body *")) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      if (r.left < -0.5 || r.right > width + 0.5) found.push(`${name(el)} spans ${r.left}..${r.right}`);
    }
    for (const el of document.querySelectorAll(".content, .preview-box, .preview-col, .action-card")) {
      if (el.scrollWidth > el.clientWidth + 1) found.push(`${name(el)} scrolls sideways (${el.scrollWidth} > ${el.clientWidth})`);
    }
    return found;
  });
}

function inside(inner, outer) {
  return (
    inner.x >= outer.x - 0.5 &&
    inner.y >= outer.y - 0.5 &&
    inner.x + inner.width <= outer.x + outer.width + 0.5 &&
    inner.y + inner.height <= outer.y + outer.height + 0.5
  );
}

function overlap(a, b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

const box_text = (b) => `${b.x},${b.y} ${b.width}x${b.height}`;

async function scroll_content_to_end() {
  await page.locator(".content").evaluate((el) => el.scrollTo(0, el.scrollHeight));
}

/** How many pixels of the element's screenshot are clearly coloured rather than grey. */
async function coloured_pixels(locator) {
  const png = (await locator.screenshot()).toString("base64");
  return page.evaluate(async (data) => {
    const img = new Image();
    img.src = `data:image/png;base64,${data}`;
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = img.width;
    canvas.height = img.height;
    const ctx = canvas.getContext("2d");
    ctx.drawImage(img, 0, 0);
    const px = ctx.getImageData(0, 0, img.width, img.height).data;
    let n = 0;
    for (let i = 0; i < px.length; i += 4) {
      if (Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]) > 80) n += 1;
    }
    return n;
  }, png);
}

async function calls(cmd) {
  const all = await page.evaluate(() => window.__fake.calls());
  return all.filter((c) => c.cmd === cmd);
}

before(async () => {
  mkdirSync(shots, { recursive: true });
  scratch = mkdtempSync(join(tmpdir(), "ravelo-page-browser-"));
  dist = join(scratch, "dist");
  await build({ root: page_root, logLevel: "warn", build: { outDir: dist, emptyOutDir: true } });

  server = serve(dist);
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  origin = `http://127.0.0.1:${server.address().port}`;

  context = await chromium.launchPersistentContext(join(scratch, "profile"), {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport: { width: WIDTH, height: HEIGHT },
  });
  await context.addInitScript({ path: join(here, "fake_host.js") });
  page = context.pages()[0] ?? (await context.newPage());
  page.on("request", (r) => {
    if (!r.url().startsWith(origin)) foreign_requests.push(r.url());
  });
  page.on("pageerror", (e) => page_errors.push(String(e)));
  console.log(`screenshots: ${shots}`);
});

after(async () => {
  await context?.close();
  server?.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

describe("the built page in Chromium", () => {
  it("is the document the program embeds, and loads nothing from elsewhere", async () => {
    const html = readFileSync(join(dist, "index.html"), "utf8");
    assert.match(html, /<html lang="en">/);
    assert.match(html, /<meta charset="UTF-8"/);
    assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1.0"/);
    assert.match(html, /<title>Ravelo - AI Rewriter<\/title>/);
    assert.match(html, /<link rel="icon" type="image\/svg\+xml" href="\/ravelo.svg"/);
    assert.match(html, /<div id="root"><\/div>/);
    assert.ok(existsSync(join(dist, "ravelo.svg")));

    await open_page();
    const font = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
    assert.equal(font, "Inter, system-ui, sans-serif");
    assert.deepEqual(foreign_requests, []);
    assert.deepEqual(page_errors, []);
  });

  it("shows the Actions tab and an action in edit mode within the window", async () => {
    await open_page();
    await shot("actions-tab");
    assert.deepEqual(await overflow(), []);

    await page.getByRole("button", { name: "Edit" }).first().click();
    await page.getByLabel("Name").waitFor();
    await shot("action-edit");
    assert.deepEqual(await overflow(), []);
  });

  it("shows the Settings tab for each provider within the window", async () => {
    await open_page();
    await page.getByRole("button", { name: "Settings" }).click();
    const key = page.getByLabel("API Key (OpenAI)");
    assert.equal(await key.getAttribute("type"), "password");
    await shot("settings-openai");
    assert.deepEqual(await overflow(), []);

    await page.getByRole("button", { name: /^Google Gemini/ }).click();
    await page.getByLabel("API Key (Google Gemini)").waitFor();
    await shot("settings-google");
    assert.deepEqual(await overflow(), []);
    // The tab is taller than the window: its column scrolls, the page does not.
    const scroll = await page.locator(".content").evaluate((el) => [el.scrollHeight, el.clientHeight]);
    assert.ok(scroll[0] > scroll[1], `content ${scroll[0]} should be taller than ${scroll[1]}`);
    await page.locator(".content").evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await shot("settings-google-scrolled");
    await page.getByRole("button", { name: "Save Changes" }).click();
    await page.getByRole("status").filter({ hasText: "Saved!" }).waitFor();
    await shot("status-bar");
    assert.deepEqual(await overflow(), []);
  });

  it("keeps the tab behind ProcessingView hidden, and scrolled where it was after the press", async () => {
    await open_page();
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: /^Google Gemini/ }).click();
    await page.getByLabel("API Key (Google Gemini)").waitFor();
    const content = page.locator(".content");
    const scrolled = await content.evaluate((el) => {
      el.scrollTo(0, el.scrollHeight);
      return el.scrollTop;
    });
    assert.ok(scrolled > 0);

    await page.evaluate(() => window.__fake.emit("processing_start", null));
    await page.getByRole("heading", { name: "Refining text..." }).waitFor();
    assert.equal(await page.locator(".sidebar").isVisible(), false);
    assert.equal(await content.isVisible(), false);
    await page.evaluate(() => window.__fake.emit("processing_complete", null));
    await page.getByLabel("API Key (Google Gemini)").waitFor();
    assert.equal(await content.evaluate((el) => el.scrollTop), scrolled);
  });

  it("shows ProcessingView and the preview dialog within the window", async () => {
    await open_page();
    await page.evaluate(() => window.__fake.emit("processing_start", null));
    await page.getByRole("heading", { name: "Refining text..." }).waitFor();
    await shot("processing-view");
    assert.deepEqual(await overflow(), []);

    const original = Array.from({ length: 40 }, (_, i) => `Line ${i + 1} of teh  original text.`).join("\n");
    const rewritten = "A".repeat(300) + "\n" + "The rewritten text, which goes on. ".repeat(60);
    await page.evaluate((p) => window.__fake.emit("preview-update", p), { original, rewritten });
    await page.getByRole("dialog", { name: "Review Changes" }).waitFor();
    await shot("preview-dialog");
    assert.deepEqual(await overflow(), []);
    // Long texts scroll inside their boxes; the dialog keeps its size.
    const box = await page.locator(".preview-modal").boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= HEIGHT, `dialog spans ${box.y}..${box.y + box.height}`);
    await page.evaluate(() => window.__fake.emit("preview-update", { original: "a", rewritten: "b" }));
    await settle();
    assert.deepEqual(await page.locator(".preview-modal").boundingBox(), box);
    await page.evaluate((p) => window.__fake.emit("preview-update", p), { original, rewritten });
    const scrolls = await page.locator(".preview-box").evaluateAll((els) => els.map((el) => el.scrollHeight > el.clientHeight));
    assert.deepEqual(scrolls, [true, true]);

    await page.evaluate(() => window.__fake.fail("perform_paste", "paste refused"));
    await page.getByRole("button", { name: "Apply & Paste" }).click();
    await page.getByText("Apply Failed: paste refused").waitFor({ state: "attached" });
    await shot("preview-apply-failed");
    assert.equal(await page.getByRole("dialog").count(), 1);
  });

  it("asks before deleting, and deletes only on OK", async () => {
    await open_page();
    const asked = [];
    page.once("dialog", (d) => {
      asked.push([d.type(), d.message()]);
      void d.dismiss();
    });
    await page.getByRole("button", { name: "Delete" }).first().click();
    assert.deepEqual(asked, [["confirm", "Delete this action?"]]);
    assert.equal((await calls("save_config")).length, 0);

    page.once("dialog", (d) => void d.accept());
    await page.getByRole("button", { name: "Delete" }).first().click();
    await page.getByRole("status").filter({ hasText: "Saved!" }).waitFor();
    const names = await page.locator(".action-card h3").allTextContents();
    assert.deepEqual(names, ["Fix Grammar", "Translate to English", "Shorten"]);
  });

  it("gives a New Action card a version-4 id from the browser", async () => {
    await open_page();
    await page.getByRole("button", { name: "+ New Action" }).click();
    await page.getByLabel("Name").waitFor();
    const [save] = await calls("save_config");
    const added = save.args.newConfig.actions.at(-1);
    assert.match(added.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(page_errors, []);
  });

  it("keeps long unbroken names and hotkeys inside their cards", async () => {
    const long_name = "Rewrite_the_selected_text_as_a_formal_letter_to_the_tax_office_" + "x".repeat(40);
    const long_hotkey = "Ctrl+Alt+Shift+Super+" + "F12+".repeat(20) + "X";
    await open_page({
      actions: [
        { id: "a", name: long_name, hotkey: "Ctrl+Alt+L", prompt: "Formal." },
        { id: "b", name: "Short", hotkey: long_hotkey, prompt: "Short." },
        { id: "c", name: long_name, hotkey: long_hotkey, prompt: "Both." },
      ],
    });
    await shot("long-names");
    assert.deepEqual(await overflow(), []);
    for (const card of await page.locator(".action-card").all()) {
      const outer = await card.boundingBox();
      const name = await card.locator("h3").boundingBox();
      const badge = await card.locator(".hotkey-badge").boundingBox();
      assert.ok(inside(name, outer), `name ${box_text(name)} outside card ${box_text(outer)}`);
      assert.ok(inside(badge, outer), `badge ${box_text(badge)} outside card ${box_text(outer)}`);
      assert.ok(!overlap(name, badge), `name ${box_text(name)} overlaps badge ${box_text(badge)}`);
    }
    // A short hotkey stays on one line beside a long name.
    const badge = await page.locator(".action-card").first().locator(".hotkey-badge").boundingBox();
    assert.ok(badge.height < 24, `badge of "Ctrl+Alt+L" is ${badge.height}px high`);
  });

  it("scrolls a new action into view, clear of the status bar", async () => {
    await open_page();
    await page.getByRole("button", { name: "+ New Action" }).click();
    await page.getByLabel("Name").waitFor();
    await page.getByRole("status").filter({ hasText: "Saved!" }).waitFor();
    await shot("new-action");
    const view = await page.locator(".content").boundingBox();
    const card = await page.locator(".action-card.editing").boundingBox();
    assert.ok(inside(card, view), `new card ${box_text(card)} outside ${box_text(view)}`);
    const save = await page.locator(".action-card.editing").getByRole("button", { name: "Save" }).boundingBox();
    const status = await page.getByRole("status").boundingBox();
    assert.ok(!overlap(save, status), `status ${box_text(status)} covers Save ${box_text(save)}`);
  });

  it("leaves the Save button clear of a long status text", async () => {
    await open_page();
    await page.getByRole("button", { name: "Settings" }).click();
    const error = "the settings folder could not be written: " + "/home/user/.config/ravelo/".repeat(12) + " permission denied";
    await page.evaluate((text) => window.__fake.fail("save_config", text), error);
    await page.getByRole("button", { name: "Save Changes" }).click();
    await page.getByText(`Error saving: ${error}`).waitFor();
    await settle();
    await scroll_content_to_end();
    await shot("status-bar-long");
    assert.deepEqual(await overflow(), []);
    const save = await page.getByRole("button", { name: "Save Changes" }).boundingBox();
    const status = await page.getByRole("status").boundingBox();
    assert.ok(save.y + save.height <= HEIGHT, `Save spans ${save.y}..${save.y + save.height}`);
    assert.ok(!overlap(save, status), `status ${box_text(status)} covers Save ${box_text(save)}`);
  });

  it("shows every model icon as a colour emoji", async () => {
    await open_page();
    await page.getByRole("button", { name: "Settings" }).click();
    const counts = {};
    for (const provider of [/^OpenAI/, /^Google Gemini/]) {
      await page.getByRole("button", { name: provider }).click();
      await page.locator(".model-card").first().waitFor();
      for (const card of await page.locator(".model-card").all()) {
        const name = await card.locator(".model-name").evaluate((el) => el.firstChild.textContent.trim());
        counts[name] = await coloured_pixels(card.locator(".model-icon"));
      }
    }
    assert.equal(Object.keys(counts).length, 5);
    for (const [name, n] of Object.entries(counts)) assert.ok(n > 40, `${name}: ${n} coloured pixels in ${JSON.stringify(counts)}`);
  });
});
