// The station's own screen: what it is doing now, in the colour of its
// lights, and the last measurement with its photo.
import { h, busy } from "../dom.js";
import { t } from "../i18n.js";
import { getJSON, postJSON } from "../api.js";
import { onMessage, onLink, lastMessage } from "../notifier.js";
import { configuration } from "../config.js";
import { showError, showInfo } from "../notices.js";
import { measurementDetails, photoURL } from "../measurement.js";

// The lights are green for these states and red for every other.
const greenStates = new Set(["idle", "measure"]);

function stateTexts(message) {
  if (!message) return { key: "waiting", title: t("state.waiting"), hint: "" };
  const key = message.error ? `${message.state}.${message.error}` : message.state;
  const title = t(`state.${key}`, null, "");
  if (!title) return { key, title: [message.state, message.error].filter(Boolean).join(": "), hint: "" };
  let hint = t(`hint.${key}`, null, "");
  if (key === "idle" && configuration().usescanner) hint = t("hint.idle.scanner");
  return { key, title, hint };
}

export function mount(root) {
  const title = h("p", { class: "state-title", id: "state-title" });
  const hint = h("p", { class: "state-hint", id: "state-hint" });
  const panel = h("section", { class: "state-panel grey", id: "state-panel", "aria-live": "polite" }, title, hint);
  const photo = h("img", { class: "photo", id: "last-photo", alt: t("live.photo"), hidden: true });
  const noPhoto = h("p", { class: "muted", id: "no-photo" }, t("live.noPhoto"));
  const details = h("div", { id: "last-details" }, h("p", { class: "muted" }, t("live.none")));
  const measureButton = h("button", { type: "button", class: "primary big", id: "measure-now" }, t("live.measureNow"));
  const last = h("section", { class: "card last" },
    h("h2", {}, t("live.last")),
    h("div", { class: "last-body" }, h("div", { class: "photo-box" }, photo, noPhoto), details));
  root.append(h("div", { class: "live" }, panel, h("div", { class: "actions" }, measureButton), last));

  let shownId = null;
  let shownPhoto = null;

  function showState(message, linkDown) {
    const texts = linkDown ? { key: "offline", title: t("state.offline"), hint: t("hint.offline") } : stateTexts(message);
    const colour = linkDown || !message ? "grey" : greenStates.has(message.state) ? "green" : "red";
    panel.className = `state-panel ${colour}`;
    panel.dataset.state = texts.key;
    title.textContent = texts.title;
    hint.textContent = texts.hint;
  }

  function showMeasurement(record) {
    details.replaceChildren(measurementDetails(record, configuration().ShowWeightScale));
    const url = photoURL(record.photo);
    // Repeats of the same measurement keep the picture instead of reloading it.
    if (url && (record.id !== shownId || url !== shownPhoto)) {
      photo.src = `${url}?v=${record.id || Date.now()}`;
      photo.hidden = false;
      noPhoto.hidden = true;
    } else if (!url) {
      photo.hidden = true;
      photo.removeAttribute("src");
      noPhoto.hidden = false;
    }
    shownId = record.id;
    shownPhoto = url;
  }

  let linkDown = false;
  const offMessage = onMessage((message) => {
    showState(message, false);
    if (message.state === "measure") showMeasurement(message);
  });
  const offLink = onLink((state) => {
    linkDown = state === "offline";
    showState(lastMessage(), linkDown);
  });

  // Until the station says more, the newest stored measurement is the last one.
  getJSON("/api/mesurelast").then(
    (record) => shownId === null && record.id && showMeasurement(record),
    (error) => {
      if (error.message.trim() !== "record not found") showError(t("live.lastFailed"), error);
    });

  measureButton.addEventListener("click", () => busy(measureButton, t("live.measuring"), async () => {
    let taken;
    try {
      taken = await getJSON("/api/mesuretrigger");
    } catch (error) {
      // The station says only "Mesure error"; the usual reasons are the operator's to fix.
      const hint = t(configuration().usescanner ? "live.measureHint.scanner" : "live.measureHint");
      showError(t("live.measureFailed"), `${error.message}. ${hint}`);
      return;
    }
    try {
      const stored = await postJSON("/api/mesure", taken);
      showMeasurement(stored);
      showInfo(t("live.measureStored", { id: stored.id }));
    } catch (error) {
      showError(t("live.saveFailed"), error);
    }
  }));

  return () => {
    offMessage();
    offLink();
  };
}
