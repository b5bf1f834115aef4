// The station PIN, asked for when a reply says an action needs it. The PIN is
// sent once to open a session; the browser then keeps the session's cookie,
// which no script can read.
import { t } from "./i18n.js";

// Resolves with the PIN typed, or null when the operator cancels. `problem` is
// shown above the buttons (a wrong PIN before): a text, or a function of the
// seconds left to wait. For `wait` seconds the station compares no PIN, so the
// button waits as long, counting down.
export function askPin(problem, wait = 0) {
  const dialog = document.getElementById("pin");
  const input = dialog.querySelector('input[name="pin"]');
  const yes = dialog.querySelector(".yes");
  const shown = dialog.querySelector(".problem");
  dialog.querySelector(".question").textContent = t("pin.prompt");
  dialog.querySelector(".no").textContent = t("action.cancel");
  yes.textContent = t("pin.send");
  input.value = "";
  let left = Math.max(0, Math.ceil(wait));
  const show = () => {
    shown.textContent = (typeof problem === "function" ? problem(left) : problem) || "";
    yes.disabled = left > 0;
  };
  show();
  const timer = setInterval(() => {
    if (left <= 0) return clearInterval(timer);
    left -= 1;
    show();
  }, 1000);
  return new Promise((resolve) => {
    dialog.onclose = () => {
      clearInterval(timer);
      yes.disabled = false;
      resolve(dialog.returnValue === "ok" && input.value !== "" ? input.value : null);
    };
    dialog.returnValue = "";
    dialog.showModal();
    input.focus();
  });
}
