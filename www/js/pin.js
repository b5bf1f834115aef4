// The station PIN, asked for when a reply says an action needs it. The PIN is
// sent once to open a session; the browser then keeps the session's cookie,
// which no script can read.
import { t } from "./i18n.js";

// Resolves with the PIN typed, or null when the operator cancels. `problem` is
// shown above the buttons (a wrong PIN before).
export function askPin(problem) {
  const dialog = document.getElementById("pin");
  const input = dialog.querySelector('input[name="pin"]');
  dialog.querySelector(".question").textContent = t("pin.prompt");
  dialog.querySelector(".problem").textContent = problem || "";
  dialog.querySelector(".no").textContent = t("action.cancel");
  dialog.querySelector(".yes").textContent = t("pin.send");
  input.value = "";
  return new Promise((resolve) => {
    dialog.onclose = () => resolve(dialog.returnValue === "ok" && input.value !== "" ? input.value : null);
    dialog.returnValue = "";
    dialog.showModal();
    input.focus();
  });
}
