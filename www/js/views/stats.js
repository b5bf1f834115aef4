// Figures per day: parcels, their weight in kilograms and volume in cubic
// metres, the share the ERP took; today so far and parcels per hour of a
// chosen day; exports of the same days, each named for what it holds.
import { h, busy } from "../dom.js";
import { t, language } from "../i18n.js";
import { getJSON } from "../api.js";
import { showError } from "../notices.js";
import { kilogramsText, cubicMetresText, countText } from "../units.js";
import { dayInput, dayText, isoDay } from "../dates.js";
import { exportName, saveBlob, saveFrom, stationName } from "../exports.js";

const svgNS = "http://www.w3.org/2000/svg";
function svg(tag, attrs = {}, ...children) {
  const el = document.createElementNS(svgNS, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  for (const c of children) el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  return el;
}

// Every day of the range, those without parcels at 0, so gaps show as gaps.
export function fillDays(from, to, days) {
  const byDay = new Map(days.map((d) => [d.day, d]));
  const out = [];
  const end = new Date(`${to}T12:00:00`);
  for (let d = new Date(`${from}T12:00:00`); d <= end && out.length < 400; d.setDate(d.getDate() + 1)) {
    const key = isoDay(d);
    out.push(byDay.get(key) || { day: key, count: 0, weight: 0, volume: 0, delivered: 0 });
  }
  return out;
}

// The share of a day's parcels the ERP took, "—" from a station that does not say.
export function deliveredRate(day) {
  if (day.delivered === undefined || day.delivered === null) return "—";
  if (!day.count) return "—";
  return `${Math.round((100 * day.delivered) / day.count)} %`;
}

// The daily figures as a spreadsheet opens them: semicolons, a mark of the
// text's encoding, kilograms and cubic metres with a decimal comma in Russian.
export function dailyCSV(days, lang = language()) {
  const comma = (v) => (lang === "ru" ? String(v).replace(".", ",") : String(v));
  const head = [t("stats.day"), t("stats.count"), `${t("m.weight")} (${t("unit.kg")})`, `${t("m.volume")} (${t("unit.m3")})`,
    t("stats.delivered")];
  const rows = days.map((d) => [d.day, d.count, comma((d.weight / 1000).toFixed(3)), comma((d.volume / 1e9).toFixed(4)),
    d.delivered ?? ""]);
  return "\uFEFF" + [head, ...rows].map((r) => r.join(";")).join("\r\n") + "\r\n";
}

function bars(items, label, tick, ariaLabel) {
  const width = 720;
  const height = 200;
  const pad = { left: 36, right: 8, top: 12, bottom: 28 };
  const max = Math.max(1, ...items.map((d) => d.count));
  const band = (width - pad.left - pad.right) / Math.max(1, items.length);
  const y = (v) => pad.top + (height - pad.top - pad.bottom) * (1 - v / max);
  const el = svg("svg", { viewBox: `0 0 ${width} ${height}`, class: "chart", role: "img", "aria-label": ariaLabel });
  el.append(svg("line", { x1: pad.left, x2: width - pad.right, y1: y(0), y2: y(0), class: "axis" }),
    svg("text", { x: pad.left - 6, y: y(max) + 4, "text-anchor": "end", class: "tick" }, max),
    svg("text", { x: pad.left - 6, y: y(0) + 4, "text-anchor": "end", class: "tick" }, 0));
  const every = Math.ceil(items.length / 12);
  items.forEach((d, i) => {
    const x = pad.left + i * band;
    const bar = svg("rect", { x: x + band * 0.15, y: y(d.count), width: Math.max(1, band * 0.7),
      height: Math.max(0, y(0) - y(d.count)), class: "bar" });
    bar.append(svg("title", {}, `${label(d)}: ${d.count}`));
    el.append(bar);
    if (i % every === 0) el.append(svg("text", { x: x + band / 2, y: height - 8, "text-anchor": "middle", class: "tick" },
      tick(d)));
  });
  return el;
}

export function mount(root) {
  const today = new Date();
  const start = new Date(today);
  start.setDate(today.getDate() - 13);
  const from = dayInput({ name: "from", id: "stats-from", "aria-label": t("history.from") }, isoDay(start));
  const to = dayInput({ name: "to", id: "stats-to", "aria-label": t("history.to") }, isoDay(today));
  let hourDay = isoDay(today);

  const csvButton = h("button", { type: "button", id: "stats-export-csv" }, t("export.csv"));
  const sheetButton = h("button", { type: "button", id: "stats-export-sheet" }, t("export.sheet"));
  const zipButton = h("button", { type: "button", id: "stats-export-zip" }, t("export.zip"));
  const daysButton = h("button", { type: "button", id: "stats-export-days" }, t("export.days"));
  const exportsMenu = h("details", { class: "menu", id: "stats-exports" },
    h("summary", {}, t("export.title")),
    h("div", { class: "menu-body" }, h("p", { class: "muted" }, t("export.daysScope")),
      daysButton, h("small", { class: "hint" }, t("export.daysHint")),
      csvButton, h("small", { class: "hint" }, t("export.csvHint")),
      sheetButton, h("small", { class: "hint" }, t("export.sheetHint")),
      zipButton, h("small", { class: "hint" }, t("export.zipHint"))));
  const todayBox = h("section", { class: "card today", id: "stats-today" });
  const hourlyBox = h("section", { class: "card chart-box", id: "stats-hourly" });
  const chartBox = h("section", { class: "card chart-box", id: "stats-chart" });
  const body = h("tbody", { id: "stats-rows" });
  const totals = h("p", { class: "totals", id: "stats-totals" });
  const heads = [t("stats.day"), t("stats.count"), t("m.weight"), t("m.volume"), t("stats.delivered")];
  root.append(h("div", { class: "toolbar" }, h("h1", {}, t("stats.title")), exportsMenu),
    h("div", { class: "filters" }, h("span", { class: "muted" }, t("history.from")), from.input,
      h("span", { class: "muted" }, t("history.to")), to.input),
    todayBox, totals, chartBox, hourlyBox,
    h("div", { class: "table-wrap" }, h("table", { class: "daily" },
      h("thead", {}, h("tr", {}, heads.map((c) => h("th", {}, c)))), body)));

  let shown = [];

  function showToday(row) {
    const d = row || { count: 0, weight: 0, volume: 0 };
    todayBox.replaceChildren(h("h2", {}, t("stats.today")),
      h("dl", { class: "today-figures" },
        [[t("stats.count"), countText(d.count), "count"], [t("m.weight"), kilogramsText(d.weight), "weight"],
          [t("m.volume"), cubicMetresText(d.volume), "volume"], [t("stats.delivered"), deliveredRate(d), "delivered"]]
          .map(([label, value, key]) => h("div", {}, h("dt", {}, label), h("dd", { dataset: { field: key } }, value)))));
  }

  async function loadHourly() {
    let hours;
    try {
      hours = await getJSON(`/api/stats/hourly?day=${hourDay}`);
    } catch (error) {
      if (error.status !== 0) showError(t("stats.loadFailed"), error);
      return;
    }
    const byHour = new Map(hours.map((x) => [x.hour, x.count]));
    const all = Array.from({ length: 24 }, (_, hour) => ({ hour, count: byHour.get(hour) || 0 }));
    hourlyBox.replaceChildren(h("h2", {}, t("stats.hourly", { day: dayText(hourDay) })),
      bars(all, (x) => `${x.hour}:00`, (x) => String(x.hour), t("stats.hourly", { day: dayText(hourDay) })));
  }

  async function load() {
    const [fromDay, toDay] = [from.day(), to.day()];
    if (fromDay === null || toDay === null) return;
    const q = new URLSearchParams({ from: fromDay, to: toDay });
    const todayKey = isoDay(new Date());
    let days;
    let todays;
    try {
      const inRange = fromDay <= todayKey && todayKey <= toDay;
      [days, todays] = await Promise.all([getJSON(`/api/stats/daily?${q}`),
        inRange ? null : getJSON(`/api/stats/daily?from=${todayKey}&to=${todayKey}`)]);
      todays = todays ?? days;
    } catch (error) {
      if (error.status !== 0) showError(t("stats.loadFailed"), error);
      return;
    }
    showToday(todays.find((d) => d.day === todayKey));
    const all = fromDay && toDay ? fillDays(fromDay, toDay, days) : days;
    shown = all;
    chartBox.replaceChildren(h("h2", {}, t("stats.chartLabel")),
      bars(all, (d) => dayText(d.day), (d) => dayText(d.day).replace(/^\d{4}-|\.\d{4}$/g, ""), t("stats.chartLabel")));
    const sum = days.reduce((a, d) => ({ count: a.count + d.count, weight: a.weight + d.weight, volume: a.volume + d.volume,
      delivered: d.delivered === undefined ? undefined : (a.delivered ?? 0) + d.delivered }),
    { count: 0, weight: 0, volume: 0, delivered: days.length ? 0 : undefined });
    totals.textContent = t("stats.totals", { n: countText(sum.count), weight: kilogramsText(sum.weight),
      volume: cubicMetresText(sum.volume) }) + (sum.delivered === undefined ? "" : ` · ${t("stats.delivered")} ${deliveredRate(sum)}`);
    const locale = language() === "ru" ? "ru-RU" : "en-GB";
    body.replaceChildren(...all.slice().reverse().map((d) => h("tr", { dataset: { day: d.day },
      class: d.day === hourDay ? "chosen" : null },
    h("td", { "data-label": t("stats.day") }, h("button", { type: "button", class: "day-button", title: t("stats.showHours"),
      onclick: () => { hourDay = d.day; loadHourly(); for (const tr of body.children) tr.classList.toggle("chosen", tr.dataset.day === d.day); } },
    new Date(`${d.day}T12:00:00`).toLocaleDateString(locale, { weekday: "short", day: "2-digit", month: "2-digit" }))),
    h("td", { "data-label": t("stats.count") }, countText(d.count)),
    h("td", { "data-label": t("m.weight") }, kilogramsText(d.weight)),
    h("td", { "data-label": t("m.volume") }, cubicMetresText(d.volume)),
    h("td", { "data-label": t("stats.delivered") }, deliveredRate(d)))));
  }

  const range = () => [from.day() || "", to.day() || ""];
  const exportsOf = [
    [csvButton, ([f, e]) => `/api/mesurecsv?from=${f}&to=${e}`, "measurements", "csv"],
    [sheetButton, ([f, e]) => `/api/mesurecsv?excel=1&from=${f}&to=${e}`, "measurements-sheet", "csv"],
    [zipButton, ([f, e]) => `/api/export.zip?from=${f}&to=${e}`, "measurements-photos", "zip"],
  ];
  for (const [button, path, what, extension] of exportsOf) {
    button.addEventListener("click", () => busy(button, t("history.exporting"), async () => {
      const [f, e] = range();
      try {
        await saveFrom(path([f, e]), exportName(stationName(), what, f, e, extension));
        exportsMenu.open = false;
      } catch (error) {
        showError(t("history.exportFailed"), error);
      }
    }));
  }
  daysButton.addEventListener("click", () => {
    const [f, e] = range();
    saveBlob(new Blob([dailyCSV(shown)], { type: "text/csv" }), exportName(stationName(), "daily-figures", f, e, "csv"));
    exportsMenu.open = false;
  });

  from.input.addEventListener("change", load);
  to.input.addEventListener("change", load);
  load();
  loadHourly();
}
