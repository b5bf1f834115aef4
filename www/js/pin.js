// The station PIN, asked for when a reply says an action needs it. The PIN is
// sent once to open a session; the browser then keeps the session's cookie,
// which no script can read. The dialog stays open until the station takes the
// PIN or the operator gives up: a wrong PIN is said at once, with the seconds
// the station compares no PIN counted down on the button.
import { h } from "./dom.js";
import { t } from "./i18n.js";

const keys = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "clear", "0", "back"];

function keypad(input) {
  const press = (key) => {
    if (key === "clear") input.value = "";
    else if (key === "back") input.value = input.value.slice(0, -1);
    else input.value += key;
    input.dispatchEvent(new Event("input"));
  };
  const label = { clear: t("pin.clear"), back: t("pin.back") };
  return h("div", { class: "keypad", role: "group", "aria-label": t("pin.keypad") }, keys.map((key) =>
    h("button", { type: "button", class: `key key-${key}`, dataset: { key }, "aria-label": label[key] || key,
      onclick: () => press(key) }, key === "clear" ? "C" : key === "back" ? "⌫" : key)));
}

// `tryPin(pin)` sends a PIN and resolves { ok: true }, or { problem, wait }:
// the text to show (or a function of the seconds left) and the seconds to
// wait. Resolves true once a PIN was taken, false when the operator cancels.
export function askPin(tryPin) {
  const dialog = document.getElementById("pin");
  const form = dialog.querySelector("form");
  const input = dialog.querySelector('input[name="pin"]');
  const yes = dialog.querySelector(".yes");
  const no = dialog.querySelector(".no");
  const shown = dialog.querySelector(".problem");
  dialog.querySelector(".question").textContent = t("pin.prompt");
  no.textContent = t("action.cancel");
  yes.textContent = t("pin.send");
  if (!dialog.querySelector(".keypad")) input.closest("label").after(keypad(input));
  input.value = "";
  shown.textContent = "";

  let timer = null;
  let sending = false;
  let left = 0;
  let problem = "";
  const show = () => {
    shown.textContent = (typeof problem === "function" ? problem(left) : problem) || "";
    yes.disabled = sending || left > 0;
    yes.textContent = sending ? t("pin.checking") : left > 0 ? t("pin.sendIn", { seconds: left }) : t("pin.send");
  };
  const countDown = (seconds) => {
    clearInterval(timer);
    left = Math.max(0, Math.ceil(seconds));
    show();
    timer = setInterval(() => {
      left = Math.max(0, left - 1);
      show();
      if (left === 0) clearInterval(timer);
    }, 1000);
  };

  return new Promise((resolve) => {
    const finish = (taken) => {
      clearInterval(timer);
      form.onsubmit = null;
      dialog.oncancel = null;
      no.onclick = null;
      yes.disabled = false;
      if (dialog.open) dialog.close();
      resolve(taken);
    };
    form.onsubmit = async (event) => {
      event.preventDefault();
      if (sending || left > 0 || input.value === "") return;
      sending = true;
      show();
      const outcome = await tryPin(input.value);
      sending = false;
      if (outcome.ok) return finish(true);
      problem = outcome.problem;
      input.value = "";
      countDown(outcome.wait || 0);
      input.focus();
    };
    no.onclick = (event) => {
      event.preventDefault();
      finish(false);
    };
    dialog.oncancel = (event) => {
      event.preventDefault();
      finish(false);
    };
    dialog.showModal();
    show();
    input.focus();
  });
}
