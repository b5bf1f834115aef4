// Debian's Chromium driven by playwright-core, headless and quiet.
import { chromium } from "playwright-core";
import { mkdirSync } from "node:fs";
import path from "node:path";

export const outputDir = path.resolve(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), "test-output");

export async function openBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
      "--disable-sync", "--no-first-run"],
  });
}

// The station's own screen is 1024x600.
export async function openPage(browser, url, viewport = { width: 1024, height: 600 }) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (error) => page.errors.push(error.message));
  // Every file the page fetched, with its size, for the first-load budget.
  page.files = [];
  page.on("response", async (response) => {
    const body = await response.body().catch(() => null);
    if (body) page.files.push({ url: response.url(), bytes: body.length });
  });
  await page.goto(url);
  return page;
}

export async function screenshot(page, name) {
  mkdirSync(outputDir, { recursive: true });
  await page.screenshot({ path: path.join(outputDir, name), fullPage: true });
}
