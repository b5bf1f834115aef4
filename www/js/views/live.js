// The station's own screen: one fixed screen that never scrolls, with what the
// station is doing, the parcel's barcode, weight, sizes, photo and ERP outcome
// always in the same place and readable from two metres. Calm grey while all
// is well; colour only for what needs the operator, so trouble stands out
// from across the room.
import { h, busy, checkbox } from "../dom.js";
import { t } from "../i18n.js";
import { getJSON, postJSON } from "../api.js";
import { onMessage, onLink, lastMessage, linkState } from "../notifier.js";
import { onStatus } from "../status.js";
import { configuration } from "../config.js";
import { showError, showInfo } from "../notices.js";
import { deliveryText, photoURL, repeatText } from "../measurement.js";
import { number, weightText, lengthValue, lengthUnit, volumeText } from "../units.js";
import { timeText } from "../clock.js";
import { healthLine } from "../health.js";

// The lights are green for these states and red for every other.
const greenStates = new Set(["idle", "measure"]);

// What each state asks of the operator: nothing (calm), an action at the
// platform (attention), or a fault of the station (alarm).
export function toneOf(key) {
  if (key === "idle" || key === "waiting") return "calm";
  if (key === "measure" || key === "measure.waiting") return "calm";
  if (key.startsWith("measure_error")) return "attention";
  return "alarm";
}

function stateTexts(message) {
  if (!message) return { key: "waiting", title: t("state.waiting"), hint: "" };
  // A parcel measured while the database was busy: kept, and stored once it frees.
  const key = message.error ? `${message.state}.${message.error}`
    : message.waiting === "storage" ? `${message.state}.waiting` : message.state;
  const title = t(`state.${key}`, null, "");
  if (!title) return { key, title: [message.state, message.error].filter(Boolean).join(": "), hint: "" };
  let hint = t(`hint.${key}`, null, "");
  if (key === "idle" && configuration().usescanner) hint = t("hint.idle.scanner");
  return { key, title, hint };
}

// A short tone when the station turns to a fault, for an operator who is not looking.
let audio = null;
function beep() {
  try {
    audio = audio || new AudioContext();
    const osc = audio.createOscillator();
    const gain = audio.createGain();
    osc.frequency.value = 880;
    gain.gain.value = 0.2;
    osc.connect(gain).connect(audio.destination);
    osc.start();
    osc.stop(audio.currentTime + 0.25);
  } catch {
    // No sound on this device.
  }
}

// Shrinks a one-line figure until it fits its box: a long barcode or large
// sizes get smaller rather than wrapping and moving what is below.
export function fit(el) {
  el.style.fontSize = "";
  let size = parseFloat(getComputedStyle(el).fontSize);
  for (let i = 0; i < 30 && el.scrollWidth > el.clientWidth + 1 && size > 12; i++) {
    size *= 0.92;
    el.style.fontSize = `${size}px`;
  }
}

export function mount(root) {
  const title = h("p", { class: "state-title", id: "state-title" });
  const hint = h("p", { class: "state-hint", id: "state-hint" });
  const panel = h("section", { class: "state-panel grey tone-calm", id: "state-panel", "aria-live": "polite" }, title, hint);

  const value = (key, cls) => h("span", { class: cls, dataset: { field: key } }, "—");
  const id = value("id", "meta-value");
  const time = value("time", "meta-value");
  const barcode = value("barcode", "figure barcode fit");
  const weight = value("weight", "figure weight fit");
  const long = value("long");
  const width = value("width");
  const height = value("height");
  const sizes = h("span", { class: "figure sizes fit", dataset: { field: "sizes" } }, long, " × ", width, " × ", height);
  const volume = value("volume", "figure volume fit");
  const billable = h("span", { class: "billable", id: "billable" });
  const scale = h("meter", { min: 0, max: 30000, value: 0, id: "weight-scale", hidden: !configuration().ShowWeightScale });
  const erp = value("erp", "badge none");
  const repeat = h("span", { class: "badge repeat", id: "repeat", hidden: true });
  // The billable weight shares the volume's line: the ERP's line below keeps
  // its room for the outcome and a repeated barcode.
  const volumeLine = h("div", { class: "volume-line" }, volume, billable);
  const figures = h("div", { class: "figures", id: "state-figures" }, weight, scale, sizes, volumeLine);
  const details = h("section", { class: "reading", id: "last-details", "aria-label": t("live.last") },
    h("p", { class: "meta" }, h("span", { class: "meta-label" }, t("m.id")), " ", id, " · ", time),
    h("div", { class: "barcode-line" }, h("span", { class: "figure-label" }, t("m.barcode")), barcode),
    figures,
    h("p", { class: "outcome" }, h("span", { class: "meta-label" }, t("m.erp")), " ", erp, " ", repeat));

  const photo = h("img", { class: "photo", id: "last-photo", alt: t("live.photo"), hidden: true });
  const noPhoto = h("p", { class: "muted", id: "no-photo" }, t("live.none"));
  const photoBox = h("figure", { class: "photo-box" }, photo, noPhoto);

  const measureButton = h("button", { type: "button", class: "primary big", id: "measure-now" }, t("live.measureNow"));
  const sound = checkbox(t("live.sound"), localStorage.getItem("station.sound") === "1", { id: "sound-on" });
  sound.input.addEventListener("change", () => localStorage.setItem("station.sound", sound.input.checked ? "1" : "0"));
  const health = h("p", { class: "health", id: "health" });
  const footer = h("div", { class: "actions" }, health, sound.el, measureButton);

  const screen = h("div", { class: "live", id: "live" }, panel, details, photoBox, footer);
  root.append(screen);

  let shownId = null;
  let shownPhoto = null;
  let lastTone = "";
  let measured = false;

  const refit = () => { for (const el of screen.querySelectorAll(".fit")) fit(el); };
  const resized = new ResizeObserver(() => refit());
  resized.observe(details);
  // Notices lie over the screen's foot, never over Measure now: after a
  // failure the operator tries again without closing the message first.
  const lifted = new ResizeObserver(() => {
    const { top } = footer.getBoundingClientRect();
    document.body.style.setProperty("--live-foot", `${Math.max(0, innerHeight - top)}px`);
  });
  lifted.observe(footer);
  lifted.observe(screen);

  function showState(message, linkDown) {
    const texts = linkDown ? { key: "offline", title: t("state.offline"), hint: t("hint.offline") } : stateTexts(message);
    const colour = linkDown || !message ? "grey" : greenStates.has(message.state) ? "green" : "red";
    const tone = linkDown ? "alarm" : toneOf(texts.key);
    panel.className = `state-panel ${colour} tone-${tone}`;
    panel.dataset.state = texts.key;
    title.textContent = texts.title;
    hint.textContent = texts.hint;
    // The figures stay in place between parcels; while the next one is on its
    // way they read as the last one's.
    details.classList.toggle("stale", !(message && message.state === "measure" && !linkDown));
    if (sound.input.checked && tone !== "calm" && tone !== lastTone) beep();
    lastTone = tone;
    measureButton.disabled = linkDown;
    measureButton.title = linkDown ? t("live.offlineHint") : "";
  }

  function showMeasurement(record) {
    measured = true;
    const l = number(record.long);
    const w = number(record.width);
    const ht = number(record.height);
    id.textContent = record.id ?? "—";
    time.textContent = record.mesuretime ? timeText(record.mesuretime) : "—";
    barcode.textContent = record.barcode || "—";
    weight.textContent = weightText(number(record.weight));
    scale.value = Math.min(number(record.weight), 30000);
    const unit = ` ${lengthUnit()}`;
    long.replaceChildren(lengthValue(l), h("small", {}, unit));
    width.replaceChildren(lengthValue(w), h("small", {}, unit));
    height.replaceChildren(lengthValue(ht), h("small", {}, unit));
    volume.textContent = volumeText(l, w, ht);
    const state = record.deliveredto1c;
    erp.textContent = deliveryText(state);
    erp.className = `badge ${state === "OK" ? "ok" : state === "ERR" ? "bad" : "none"}`;
    const again = repeatText(record);
    repeat.hidden = !again;
    repeat.textContent = again;
    details.classList.toggle("repeated", !!again);
    billable.textContent = record.billableweight !== undefined && record.billableweight !== null
      ? t("live.billable", { weight: weightText(number(record.billableweight)),
        volumetric: weightText(number(record.volumetricweight)) }) : "";
    refit();

    const url = photoURL(record.photo);
    // Repeats of the same measurement keep the picture instead of reloading it.
    if (url && (record.id !== shownId || url !== shownPhoto)) {
      photo.src = `${url}?v=${record.id || Date.now()}`;
      photo.hidden = false;
      noPhoto.hidden = true;
    } else if (!url) {
      photo.hidden = true;
      photo.removeAttribute("src");
      // A measurement of the station without a photo: the core's was missing or cut short;
      // or one waiting to be stored, whose photo is filed with it.
      noPhoto.textContent = t(record.waiting === "storage" ? "live.photoWaiting"
        : record.id ? "live.photoNotWhole" : "live.noPhoto");
      noPhoto.hidden = false;
    }
    shownId = record.id;
    shownPhoto = url;
  }

  let linkDown = linkState() === "offline";
  // The station sends its latest state to a new connection at once; until
  // then, what this page already had.
  showState(lastMessage(), linkDown);
  if (lastMessage()?.state === "measure") showMeasurement(lastMessage());
  const offMessage = onMessage((message) => {
    showState(message, false);
    if (message.state === "measure") showMeasurement(message);
  });
  const offLink = onLink((state) => {
    linkDown = state === "offline";
    showState(lastMessage(), linkDown);
  });
  const offStatus = onStatus((status) => { health.textContent = healthLine(status); });

  // Until the station says more, the newest stored measurement is the last one.
  getJSON("/api/mesurelast").then(
    (record) => !measured && record.id && showMeasurement(record),
    (error) => {
      if (error.status !== 0 && error.message.trim() !== "record not found") showError(t("live.lastFailed"), error);
    });

  measureButton.addEventListener("click", () => busy(measureButton, t("live.measuring"), async () => {
    let taken;
    try {
      taken = await getJSON("/api/mesuretrigger");
    } catch (error) {
      showError(t("live.measureFailed"), error);
      return;
    }
    try {
      const stored = await postJSON("/api/mesure", taken);
      showMeasurement(stored);
      showInfo(t("live.measureStored", { id: stored.id }));
    } catch (error) {
      showError(t("live.saveFailed"), error);
    }
  }).finally(() => { measureButton.disabled = linkState() === "offline"; }));

  return () => {
    offMessage();
    offLink();
    offStatus();
    resized.disconnect();
    lifted.disconnect();
    document.body.style.removeProperty("--live-foot");
  };
}
