// Messages at the top of the page: errors stay until closed, a success or a
// change of page clears them; confirmations go by themselves.
import { h } from "./dom.js";
import { t } from "./i18n.js";
import { friendly } from "./errors.js";

const area = () => document.getElementById("notices");

export function clearNotices() {
  area().replaceChildren();
}

export function showError(what, error) {
  const detail = error ? friendly(error) : "";
  const text = detail ? `${what}: ${detail}` : what;
  // The same failure again (a page opened twice) is not stacked.
  for (const old of area().querySelectorAll(".notice.error")) if (old.firstChild.textContent === text) old.remove();
  const note = h("div", { class: "notice error", role: "alert" },
    h("span", {}, text),
    h("button", { type: "button", class: "close", "aria-label": t("action.close"), onclick: () => note.remove() }, "×"));
  area().append(note);
  return note;
}

export function showInfo(text) {
  // What failed before has now gone through.
  for (const old of area().querySelectorAll(".notice")) old.remove();
  const note = h("div", { class: "notice info", role: "status" }, h("span", {}, text));
  area().append(note);
  setTimeout(() => note.remove(), 5000);
  return note;
}

// Asks before anything that cannot be undone; resolves true on yes.
export function confirmAction(question, yesText) {
  const dialog = document.getElementById("confirm");
  dialog.querySelector(".question").textContent = question;
  const yes = dialog.querySelector(".yes");
  yes.textContent = yesText || t("action.yes");
  dialog.querySelector(".no").textContent = t("action.cancel");
  return new Promise((resolve) => {
    dialog.onclose = () => resolve(dialog.returnValue === "yes");
    dialog.returnValue = "";
    dialog.showModal();
  });
}
