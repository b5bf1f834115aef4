// Totals per day: how many parcels, their weight and volume, with a chart of
// the counts, and an export of the same days for a spreadsheet.
import { h, field } from "../dom.js";
import { t, language } from "../i18n.js";
import { getJSON } from "../api.js";
import { showError } from "../notices.js";
import { weightText, volumeText } from "../units.js";

const svgNS = "http://www.w3.org/2000/svg";
function svg(tag, attrs = {}, ...children) {
  const el = document.createElementNS(svgNS, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  for (const c of children) el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  return el;
}

const isoDay = (date) => new Date(date.getTime() - date.getTimezoneOffset() * 60000).toISOString().slice(0, 10);

// Every day of the range, those without parcels at 0, so gaps show as gaps.
export function fillDays(from, to, days) {
  const byDay = new Map(days.map((d) => [d.day, d]));
  const out = [];
  const end = new Date(`${to}T12:00:00`);
  for (let d = new Date(`${from}T12:00:00`); d <= end && out.length < 400; d.setDate(d.getDate() + 1)) {
    const key = isoDay(d);
    out.push(byDay.get(key) || { day: key, count: 0, weight: 0, volume: 0 });
  }
  return out;
}

function chart(days) {
  const width = 720;
  const height = 220;
  const pad = { left: 36, right: 8, top: 12, bottom: 28 };
  const max = Math.max(1, ...days.map((d) => d.count));
  const band = (width - pad.left - pad.right) / Math.max(1, days.length);
  const y = (v) => pad.top + (height - pad.top - pad.bottom) * (1 - v / max);
  const el = svg("svg", { viewBox: `0 0 ${width} ${height}`, class: "chart", role: "img",
    "aria-label": t("stats.chartLabel") });
  el.append(svg("line", { x1: pad.left, x2: width - pad.right, y1: y(0), y2: y(0), class: "axis" }),
    svg("text", { x: pad.left - 6, y: y(max) + 4, "text-anchor": "end", class: "tick" }, max),
    svg("text", { x: pad.left - 6, y: y(0) + 4, "text-anchor": "end", class: "tick" }, 0));
  const every = Math.ceil(days.length / 10);
  days.forEach((d, i) => {
    const x = pad.left + i * band;
    const bar = svg("rect", { x: x + band * 0.15, y: y(d.count), width: Math.max(1, band * 0.7),
      height: Math.max(0, y(0) - y(d.count)), class: "bar" });
    bar.append(svg("title", {}, `${d.day}: ${d.count}`));
    el.append(bar);
    if (i % every === 0) el.append(svg("text", { x: x + band / 2, y: height - 8, "text-anchor": "middle", class: "tick" },
      d.day.slice(5)));
  });
  return el;
}

export function mount(root) {
  const today = new Date();
  const start = new Date(today);
  start.setDate(today.getDate() - 13);
  const from = h("input", { type: "date", name: "from", id: "stats-from", value: isoDay(start) });
  const to = h("input", { type: "date", name: "to", id: "stats-to", value: isoDay(today) });
  const exportLink = h("a", { class: "button-link", id: "stats-export" }, t("stats.export"));
  const chartBox = h("div", { class: "card chart-box", id: "stats-chart" });
  const body = h("tbody", { id: "stats-rows" });
  const totals = h("p", { class: "totals", id: "stats-totals" });
  root.append(h("div", { class: "toolbar" }, h("h1", {}, t("stats.title"))),
    h("div", { class: "filters" }, field(t("history.from"), from), field(t("history.to"), to), exportLink),
    totals, chartBox,
    h("div", { class: "table-wrap" }, h("table", { class: "history stats" },
      h("thead", {}, h("tr", {}, [t("stats.day"), t("stats.count"), t("m.weight"), t("m.volume")].map((c) => h("th", {}, c)))),
      body)));

  async function load() {
    const q = new URLSearchParams({ from: from.value, to: to.value });
    exportLink.href = `/api/mesurecsv?excel=1&${q}`;
    exportLink.setAttribute("download", `figures-${from.value}-${to.value}.csv`);
    let days;
    try {
      days = await getJSON(`/api/stats/daily?${q}`);
    } catch (error) {
      showError(t("stats.loadFailed"), error);
      return;
    }
    const all = from.value && to.value ? fillDays(from.value, to.value, days) : days;
    chartBox.replaceChildren(chart(all));
    const sum = days.reduce((a, d) => ({ count: a.count + d.count, weight: a.weight + d.weight, volume: a.volume + d.volume }),
      { count: 0, weight: 0, volume: 0 });
    totals.textContent = t("stats.totals", { n: sum.count, weight: weightText(sum.weight),
      volume: volumeText(sum.volume, 1, 1) });
    const locale = language() === "ru" ? "ru-RU" : "en-US";
    body.replaceChildren(...all.slice().reverse().map((d) => h("tr", { dataset: { day: d.day } },
      h("td", {}, new Date(`${d.day}T12:00:00`).toLocaleDateString(locale, { weekday: "short", day: "numeric", month: "short" })),
      h("td", {}, String(d.count)), h("td", {}, weightText(d.weight)), h("td", {}, volumeText(d.volume, 1, 1)))));
  }
  from.addEventListener("change", load);
  to.addEventListener("change", load);
  load();
}
