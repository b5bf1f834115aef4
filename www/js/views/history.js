// The stored measurements, a page at a time from the station: find by any
// part of a barcode or by days, see which reached the ERP and send again those
// that did not, correct, delete, export. Rows stay where they are under the
// finger: parcels that arrive while the list is being read wait behind a bar.
import { h, field, busy, checkbox } from "../dom.js";
import { t } from "../i18n.js";
import { ApiError, errorText, request, requestJSON } from "../api.js";
import { onMessage, onLink, linkState } from "../notifier.js";
import { onStatus, lastStatus } from "../status.js";
import { showError, showInfo, confirmAction } from "../notices.js";
import { showProblems, markReply } from "../forms.js";
import { photoURL, repeatText, billableText } from "../measurement.js";
import { timeText, shortTimeText } from "../clock.js";
import { dayInput } from "../dates.js";
import { resendProblem } from "../outage.js";
import { exportName, saveFrom, stationName } from "../exports.js";
import {
  number, weightText, volumeText, weightValue, lengthValue,
  parseWeight, parseLength, weightUnit, lengthUnit,
} from "../units.js";

const pageSize = 25;

// The list request for a filter: what the station's paging and search take.
export function listQuery(filter, offset, limit = pageSize) {
  const q = new URLSearchParams({ limit: String(limit), offset: String(offset), sort: filter.sort, order: filter.order });
  if (filter.barcode) q.set("barcode", filter.barcode);
  if (filter.from) q.set("from", filter.from);
  if (filter.to) q.set("to", filter.to);
  if (filter.delivered) q.set("delivered", filter.delivered);
  if (filter.repeats) q.set("repeats", "1");
  return q;
}

async function fetchPage(query) {
  const reply = await fetch(`/api/mesure?${query}`, { cache: "no-store" }).catch(() => null);
  if (!reply) throw new ApiError(0, t("err.network"));
  const text = await reply.text();
  if (!reply.ok) throw new ApiError(reply.status, errorText(text, reply.status, reply.statusText));
  return { records: JSON.parse(text), total: Number(reply.headers.get("X-Total-Count") || 0) };
}

// How long after the last touch or scroll the list may move by itself.
const settleMs = 5000;

const sorts = { newest: ["id", "desc"], oldest: ["id", "asc"], barcode: ["barcode", "asc"], heaviest: ["weight", "desc"] };

export function mount(root) {
  const filter = { barcode: "", from: "", to: "", delivered: "", repeats: false, sort: "id", order: "desc" };
  let offset = 0;
  let total = 0;
  let records = [];

  const count = h("span", { class: "muted", id: "history-count" });
  const search = h("input", { type: "search", name: "barcode", id: "search-barcode", placeholder: t("history.search"),
    "aria-label": t("history.search"), autocomplete: "off", inputmode: "search" });
  const from = dayInput({ name: "from", id: "filter-from", "aria-label": t("history.from") });
  const to = dayInput({ name: "to", id: "filter-to", "aria-label": t("history.to") });
  const delivered = h("select", { name: "delivered", id: "filter-delivered", "aria-label": t("history.erpFilter") },
    h("option", { value: "" }, t("history.all")), h("option", { value: "ERR,none" }, t("history.notDelivered")),
    h("option", { value: "OK" }, t("erp.ok")));
  const repeats = checkbox(t("history.repeatsOnly"), false, { name: "repeats", id: "filter-repeats" });
  const sort = h("select", { name: "sort", id: "sort", "aria-label": t("history.sort") },
    Object.keys(sorts).map((key) => h("option", { value: key }, t(`history.sort.${key}`))));
  const pending = h("button", { type: "button", id: "not-delivered", class: "chip", hidden: true });
  const resendAll = h("button", { type: "button", id: "resend-all", hidden: true }, t("history.resendAll"));
  const exportButton = h("button", { type: "button", id: "export-csv" }, t("export.csv"));
  const excelButton = h("button", { type: "button", id: "export-excel" }, t("export.sheet"));
  const zipButton = h("button", { type: "button", id: "export-zip" }, t("export.zip"));
  const exportsMenu = h("details", { class: "menu", id: "history-exports" },
    h("summary", { class: "button-like" }, t("export.title")),
    h("div", { class: "menu-body" }, h("p", { class: "muted" }, t("export.scope")),
      exportButton, h("small", { class: "hint" }, t("export.csvHint")),
      excelButton, h("small", { class: "hint" }, t("export.sheetHint")),
      zipButton, h("small", { class: "hint" }, t("export.zipHint"))));
  const refreshButton = h("button", { type: "button", id: "refresh" }, t("history.refresh"));
  const fresh = h("button", { type: "button", id: "new-parcels", class: "new-bar", hidden: true });
  const body = h("tbody", { id: "history-rows" });
  const prev = h("button", { type: "button", id: "page-prev" }, t("history.prev"));
  const next = h("button", { type: "button", id: "page-next" }, t("history.next"));
  const pageText = h("span", { class: "muted", id: "page-text" });
  const heads = [["photo", t("m.photo")], ["id", t("m.id")], ["barcode", t("m.barcode")],
    ["weight", t("m.weight")], ["sizes", t("m.sizes")], ["volume", t("m.volume")], ["erp", t("m.erp")], ["actions", ""]];
  const table = h("table", { class: "history" },
    h("thead", {}, h("tr", {}, heads.map(([key, text]) => h("th", { dataset: { col: key } }, text)))), body);
  const wrap = h("div", { class: "table-wrap", tabindex: "0", "aria-label": t("history.title") }, table);
  const viewerImg = h("img", { alt: t("m.photo") });
  const viewer = h("dialog", { class: "viewer", id: "viewer" },
    h("button", { type: "button", class: "close viewer-close", "aria-label": t("action.close"),
      onclick: () => viewer.close() }, "×"), viewerImg);
  viewer.addEventListener("click", (event) => { if (event.target === viewer) viewer.close(); });
  const editor = h("dialog", { id: "edit-dialog", class: "editor" });

  root.append(
    h("div", { class: "toolbar" }, h("h1", {}, t("history.title")), count, pending, resendAll, refreshButton, exportsMenu),
    h("div", { class: "filters" }, search, from.input, to.input, delivered, repeats.el, sort),
    fresh, wrap, h("div", { class: "pager" }, prev, pageText, next), viewer, editor);

  let known = new Set();
  // Edited records the ERP had taken, sent to it again by the station.
  const sendingAgain = new Set();
  let loading = 0;
  let waiting = 0;
  let held = false;
  let touched = 0;

  // The list is being read: a finger or the mouse on it, a scroll a moment
  // ago, a later page, or a dialog open. Then new parcels wait behind the bar.
  const reading = () => held || Date.now() - touched < settleMs || window.scrollY > 0 || wrap.scrollTop > 0 ||
    offset !== 0 || editor.open || viewer.open || document.getElementById("confirm")?.open;
  const touch = () => { touched = Date.now(); };
  wrap.addEventListener("pointerdown", () => { held = true; touch(); });
  const release = () => { if (held) { held = false; touch(); } };
  window.addEventListener("pointerup", release);
  window.addEventListener("pointercancel", release);
  window.addEventListener("scroll", touch, { passive: true });
  wrap.addEventListener("scroll", touch, { passive: true });

  function showWaiting() {
    fresh.hidden = waiting === 0;
    fresh.textContent = waiting === 1 ? t("history.newParcel") : t("history.newParcels", { n: waiting });
  }

  async function reload() {
    const mine = ++loading;
    let page;
    try {
      page = await fetchPage(listQuery(filter, offset));
    } catch (error) {
      // Without the station the bar under the header says so; the rest waits.
      if (mine === loading && error.status !== 0) showError(t("history.loadFailed"), error);
      return;
    }
    if (mine !== loading) return;
    // Past the end after deletes: back to the last page that has records.
    if (page.records.length === 0 && offset > 0 && page.total > 0) {
      offset = Math.max(0, Math.floor((page.total - 1) / pageSize) * pageSize);
      return reload();
    }
    records = page.records;
    total = page.total;
    // An edited record the ERP has taken again, or one no longer on the page, is followed no more.
    for (const id of sendingAgain) {
      const shown = records.find((r) => r.id === id);
      if (!shown || shown.deliveredto1c === "OK") sendingAgain.delete(id);
    }
    for (const r of records) known.add(r.id);
    if (offset === 0) {
      waiting = 0;
      showWaiting();
    }
    render();
    refreshPending();
  }

  async function refreshPending() {
    try {
      const { total: n } = await fetchPage(listQuery({ ...filter, barcode: "", from: "", to: "", delivered: "ERR,none", repeats: false }, 0, 0));
      pending.hidden = n === 0;
      pending.textContent = t("history.notDeliveredCount", { n });
      resendAll.hidden = !(filter.delivered === "ERR,none" && records.length > 0);
    } catch {
      pending.hidden = true;
    }
  }

  const filtered = () => filter.barcode || filter.from || filter.to || filter.delivered || filter.repeats;

  function render() {
    count.textContent = t("history.count", { n: total });
    body.replaceChildren(...records.map(row));
    if (records.length === 0) {
      // Nothing found is not an empty history: say which, and offer the way back.
      const cell = h("td", { colspan: heads.length, class: "empty", id: "history-empty" });
      if (filtered()) {
        cell.dataset.reason = "nomatch";
        cell.append(h("p", {}, filter.barcode ? t("history.noMatchBarcode", { barcode: filter.barcode }) : t("history.noMatch")),
          h("button", { type: "button", id: "clear-filter", onclick: clearFilter }, t("history.clearFilter")));
      } else {
        cell.dataset.reason = "empty";
        cell.append(h("p", {}, t("history.empty")));
      }
      body.append(h("tr", {}, cell));
    }
    const first = total === 0 ? 0 : offset + 1;
    pageText.textContent = t("history.page", { from: first, to: offset + records.length, total });
    prev.disabled = offset === 0;
    next.disabled = offset + records.length >= total;
  }

  function thumbnail(record) {
    const url = photoURL(record.photo);
    if (!url) return h("span", { class: "muted" }, "—");
    const full = `${url}?v=${record.id}`;
    const small = `${url.replace(/\.png$/, ".thumb.png")}?v=${record.id}`;
    const img = h("img", { class: "thumb", src: small, loading: "lazy", alt: "", width: 56, height: 42 });
    // A photo filed before thumbnails were made has none: the photo itself stands in.
    img.addEventListener("error", () => { if (img.src.includes(".thumb.png")) img.src = full; }, { once: true });
    return h("button", { type: "button", class: "thumb-button", "aria-label": t("history.openPhoto", { id: record.id }),
      onclick: () => {
        viewerImg.src = full;
        viewer.showModal();
      } }, img);
  }

  function erpCell(record) {
    const value = record.deliveredto1c;
    const cls = value === "OK" ? "badge ok" : value === "ERR" ? "badge bad" : "badge none";
    return h("span", { class: cls }, value === "OK" ? t("erp.ok") : value === "ERR" ? t("erp.err") : t("erp.notYet"));
  }

  // A button with a sign that fits a narrow row and a word where there is room.
  const action = (cls, sign, text, label, onclick) => h("button", { type: "button", class: cls, title: label,
    "aria-label": label, onclick }, h("span", { class: "sign", "aria-hidden": "true" }, sign), h("span", { class: "word" }, text));

  function row(record) {
    const long = number(record.long);
    const width = number(record.width);
    const height = number(record.height);
    const cell = (key, content, cls) => h("td", { dataset: { field: key, label: t(`m.${key}`, null, "") }, class: cls }, content);
    const sizes = `${lengthValue(long)} × ${lengthValue(width)} × ${lengthValue(height)} ${lengthUnit()}`;
    const actions = [
      action("edit", "✎", t("action.edit"), `${t("action.edit")} ${record.id}`, () => edit(record)),
      action("delete danger", "✕", t("action.delete"), `${t("action.delete")} ${record.id}`, () => remove(record)),
    ];
    let resend = null;
    if (record.deliveredto1c !== "OK" && record.barcode) {
      resend = action("resend", "↻", t("history.resend"), `${t("history.resend")} ${record.id}`);
      resend.addEventListener("click", () => {
        resend.disabled = true;
        resendOne(record, true).finally(() => { resend.disabled = false; });
      });
    }
    const again = repeatText(record);
    return h("tr", { dataset: { id: record.id }, class: again ? "repeated" : null },
      h("td", { class: "photo-cell" }, thumbnail(record)),
      cell("id", [h("span", { class: "id" }, String(record.id)),
        h("small", { class: "time", dataset: { field: "time" }, title: record.mesuretime ? timeText(record.mesuretime) : null },
          record.mesuretime ? shortTimeText(record.mesuretime) : "—")]),
      cell("barcode", [record.barcode || "—", again ? h("small", { class: "badge repeat" }, again) : null], "barcode"),
      // The billable weight only where the parcel's size outweighs it: the same figure twice says nothing.
      cell("weight", [h("span", { class: "weight" }, weightText(number(record.weight))), billableText(record)
        ? h("small", { class: "billable", dataset: { field: "billableweight" } }, billableText(record)) : null]),
      // One column for the three sizes keeps the table within the station's screen.
      cell("sizes", sizes),
      cell("volume", volumeText(long, width, height)),
      cell("erp", h("div", { class: "erp-box" }, erpCell(record), resend)),
      h("td", { class: "row-actions" }, h("div", { class: "actions-box" }, actions)));
  }

  // A dialog rather than a widened row: it fits the panel and a phone alike.
  function edit(record) {
    const input = (name, value, label) =>
      h("input", { name, value, inputmode: "decimal", "aria-label": label, autocomplete: "off" });
    const barcode = h("input", { name: "barcode", value: record.barcode || "", autocomplete: "off" });
    const weight = input("weight", weightValue(number(record.weight)), `${t("m.weight")}, ${weightUnit()}`);
    const long = input("long", lengthValue(number(record.long)), `${t("m.long")}, ${lengthUnit()}`);
    const width = input("width", lengthValue(number(record.width)), `${t("m.width")}, ${lengthUnit()}`);
    const height = input("height", lengthValue(number(record.height)), `${t("m.height")}, ${lengthUnit()}`);
    const save = h("button", { type: "submit", class: "primary save" }, t("action.save"));
    const cancel = h("button", { type: "button", class: "cancel", onclick: () => editor.close() }, t("action.cancel"));
    const form = h("form", { novalidate: true, dataset: { id: record.id } },
      h("h2", {}, t("history.editTitle", { id: record.id })),
      field(t("m.barcode"), barcode),
      h("div", { class: "grid" }, field(`${t("m.weight")}, ${weightUnit()}`, weight),
        field(`${t("m.long")}, ${lengthUnit()}`, long), field(`${t("m.width")}, ${lengthUnit()}`, width),
        field(`${t("m.height")}, ${lengthUnit()}`, height)),
      h("div", { class: "buttons" }, save, cancel),
      sinkButtons(record));
    form.onsubmit = (event) => {
      event.preventDefault();
      // Only what was changed is sent: the station keeps a stored value when
      // it is sent 0 or empty, so such input would look saved and not be.
      const change = { id: record.id };
      const wrong = [];
      if (barcode.value.trim() === "") wrong.push({ input: barcode, message: t("fix.required") });
      else if (barcode.value.trim() !== (record.barcode || "")) change.barcode = barcode.value.trim();
      for (const [el, parse] of [[weight, parseWeight], [long, parseLength], [width, parseLength], [height, parseLength]]) {
        if (el.value === el.defaultValue) continue;
        const value = parse(el.value);
        if (!Number.isFinite(value) || value <= 0) wrong.push({ input: el, message: t("fix.positive") });
        else change[el.name] = String(value);
      }
      if (!showProblems(form, wrong)) return;
      if (Object.keys(change).length === 1) return editor.close();
      busy(save, t("action.saving"), async () => {
        // Followed from before the reply: the station may deliver it before answering.
        const wasDelivered = record.deliveredto1c === "OK";
        if (wasDelivered) sendingAgain.add(record.id);
        try {
          await requestJSON("PUT", `/api/mesure/${encodeURIComponent(record.id)}`, change);
        } catch (error) {
          sendingAgain.delete(record.id);
          const rest = markReply(form, error);
          if (rest.length) showError(t("history.saveFailed", { id: record.id }), rest.join(" "));
          return;
        }
        editor.close();
        // The ERP holds the record as it was: the station sends the corrected
        // one at once, and its row follows the delivery as the status moves.
        showInfo(t(wasDelivered ? "history.sentAgain" : "history.saved", { id: record.id }));
        await reload();
      });
    };
    editor.replaceChildren(form);
    editor.showModal();
    barcode.focus();
  }

  // The outputs beside the ERP take a record again by queueing it; offered only
  // for an output that is on, since the station refuses the others.
  function sinkButtons(record) {
    const sinks = lastStatus()?.sinks || {};
    const on = ["webhook", "mqtt"].filter((name) => sinks[name]?.enabled);
    if (on.length === 0 || !record.barcode) return null;
    return h("div", { class: "buttons sink-resend" }, on.map((name) => {
      const sink = t(`sink.${name}`);
      const button = h("button", { type: "button", class: "resend-sink", dataset: { sink: name } },
        t("history.sendSink", { sink }));
      button.addEventListener("click", () => busy(button, t("history.resending"), async () => {
        try {
          await requestJSON("POST", `/api/mesure/${encodeURIComponent(record.id)}/resend?sink=${name}`);
          showInfo(t("history.sinkQueued", { id: record.id, sink }));
        } catch (error) {
          const why = error.status === 0 ? error.message : error.status === 404 ? t("history.resendMissing")
            : error.status === 409 ? t("history.sinkOff") : error.message;
          showError(t("history.sinkFailed", { id: record.id, sink }), why);
        }
      }));
      return button;
    }));
  }

  async function remove(record) {
    const question = t("history.confirmDelete", { id: record.id, barcode: record.barcode || "—" });
    if (!(await confirmAction(question, t("action.delete")))) return;
    try {
      await request("DELETE", `/api/mesure/${encodeURIComponent(record.id)}`);
    } catch (error) {
      showError(t("history.deleteFailed", { id: record.id }), error);
      return;
    }
    showInfo(t("history.deleted", { id: record.id }));
    await reload();
  }

  async function resendOne(record, reloadAfter) {
    let ok = false;
    try {
      const reply = await requestJSON("POST", `/api/mesure/${encodeURIComponent(record.id)}/resend`);
      ok = !reply.deliveredto1c || reply.deliveredto1c === "OK";
      if (ok) showInfo(t("history.resent", { id: record.id }));
      else showError(t("history.resendFailed", { id: record.id }), t("resend.refused"));
    } catch (error) {
      // The station's own text names hosts and sockets; the operator gets what it means.
      const why = error.status === 0 ? error.message : error.status === 404 ? t("history.resendMissing")
        : resendProblem(error.message);
      showError(t("history.resendFailed", { id: record.id }), why);
    }
    if (reloadAfter) await reload();
    return ok;
  }

  resendAll.addEventListener("click", () => busy(resendAll, t("history.resending"), async () => {
    for (const record of records.filter((r) => r.deliveredto1c !== "OK" && r.barcode)) {
      if (!(await resendOne(record, false))) break;
    }
    await reload();
  }));

  // The filter in force, for the exports: the CSV forms take all of it, the
  // zip its days.
  function exportQuery(extra) {
    const q = listQuery(filter, 0, "");
    q.delete("limit");
    q.delete("offset");
    for (const [k, v] of Object.entries(extra)) q.set(k, v);
    return q.toString();
  }

  const exportsOf = [
    [exportButton, () => `/api/mesurecsv?${exportQuery({})}`, "measurements", "csv"],
    [excelButton, () => `/api/mesurecsv?${exportQuery({ excel: "1" })}`, "measurements-sheet", "csv"],
    [zipButton, () => {
      const q = new URLSearchParams();
      if (filter.from) q.set("from", filter.from);
      if (filter.to) q.set("to", filter.to);
      return `/api/export.zip${q.size ? `?${q}` : ""}`;
    }, "measurements-photos", "zip"],
  ];
  for (const [button, path, what, extension] of exportsOf) {
    button.addEventListener("click", () => busy(button, t("history.exporting"), async () => {
      try {
        // The zip takes only days: its name says repeats only where its content does.
        const only = filter.repeats && extension === "csv" ? `${what}-repeats` : what;
        await saveFrom(path(), exportName(stationName(), only, filter.from, filter.to, extension));
        exportsMenu.open = false;
      } catch (error) {
        showError(t("history.exportFailed"), error);
      }
    }));
  }
  refreshButton.addEventListener("click", () => busy(refreshButton, t("history.loading"), reload));
  prev.addEventListener("click", () => { offset = Math.max(0, offset - pageSize); reload(); });
  next.addEventListener("click", () => { offset += pageSize; reload(); });
  fresh.addEventListener("click", () => {
    offset = 0;
    window.scrollTo(0, 0);
    wrap.scrollTop = 0;
    reload();
  });

  const applyFilter = () => {
    const [fromDay, toDay] = [from.day(), to.day()];
    // A day half typed is not a filter yet; the field is marked meanwhile.
    if (fromDay === null || toDay === null) return;
    filter.barcode = search.value.trim();
    filter.from = fromDay;
    filter.to = toDay;
    filter.delivered = delivered.value;
    filter.repeats = repeats.input.checked;
    [filter.sort, filter.order] = sorts[sort.value];
    offset = 0;
    reload();
  };
  let typing = null;
  search.addEventListener("input", () => {
    clearTimeout(typing);
    typing = setTimeout(applyFilter, 300);
  });
  for (const el of [from.input, to.input, delivered, repeats.input, sort]) el.addEventListener("change", applyFilter);
  function clearFilter() {
    search.value = "";
    from.set("");
    to.set("");
    delivered.value = "";
    repeats.input.checked = false;
    applyFilter();
  }
  pending.addEventListener("click", () => {
    delivered.value = "ERR,none";
    applyFilter();
  });

  // A measurement the page has not seen means the history has grown. The
  // first page follows it while nobody is reading the list; else it waits.
  const offMessage = onMessage((message) => {
    if (message.state !== "measure" || !message.id || known.has(message.id)) return;
    known.add(message.id);
    if (!reading()) return reload();
    waiting += 1;
    showWaiting();
  });
  // Each change of the delivery counts may be an edited record's resend going
  // through; an outage leaves it to the banner and the row's state.
  let following = null;
  const offStatus = onStatus((status) => {
    if (sendingAgain.size === 0) return;
    if (status.erpstate === "failing") return sendingAgain.clear();
    // While the list is read the change waits; it is looked at once reading stops.
    const follow = () => {
      following = reading() ? setTimeout(follow, settleMs) : null;
      if (!following) reload();
    };
    if (!following) follow();
  });
  // Back from an outage, the list is read again.
  let wasOffline = linkState() === "offline";
  const offLink = onLink((state) => {
    if (wasOffline && state === "online" && !reading()) reload();
    wasOffline = state === "offline";
  });

  // Opened from elsewhere with a filter, such as the ERP banner's link.
  if (location.hash.includes("notdelivered")) delivered.value = "ERR,none";
  applyFilter();
  return () => {
    offMessage();
    offStatus();
    clearTimeout(following);
    offLink();
    window.removeEventListener("pointerup", release);
    window.removeEventListener("pointercancel", release);
    window.removeEventListener("scroll", touch);
  };
}
