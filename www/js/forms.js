// Marks the fields of a form that are at fault, with the reason beside each,
// so the operator sees what to change before anything is sent.
import { h } from "./dom.js";
import { explain } from "./errors.js";

export function clearMarks(form) {
  for (const el of form.querySelectorAll("[aria-invalid]")) el.removeAttribute("aria-invalid");
  for (const el of form.querySelectorAll(".field-error")) el.remove();
}

export function markField(input, message) {
  input.setAttribute("aria-invalid", "true");
  const id = `${input.name || "field"}-error`;
  input.setAttribute("aria-describedby", id);
  const note = h("small", { class: "field-error", id, role: "alert" }, message);
  const label = input.closest("label") || input.parentElement;
  label.append(note);
  return note;
}

// problems: [{ input, message }]; marks each and focuses the first. True when
// there were none.
export function showProblems(form, problems) {
  clearMarks(form);
  for (const p of problems) markField(p.input, p.message);
  if (problems.length) problems[0].input.focus();
  return problems.length === 0;
}

// Marks the inputs a station reply names (by input name, any letter case);
// returns the problems no input could take, for a notice.
export function markReply(form, error) {
  clearMarks(form);
  const rest = [];
  for (const p of explain(error?.message ?? error)) {
    const input = p.field &&
      [...form.querySelectorAll("input, select")].find((el) => el.name.toLowerCase() === p.field.toLowerCase());
    if (input) markField(input, p.message);
    else rest.push(p.message);
  }
  const first = form.querySelector("[aria-invalid]");
  if (first) first.focus();
  return rest;
}

const ipv4 = /^(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}$/;
export const isIPv4 = (text) => ipv4.test(text);

// A dotted mask with its ones first, as the station turns it into a prefix.
export function isMask(text) {
  if (!isIPv4(text)) return false;
  const bits = text.split(".").map((n) => Number(n).toString(2).padStart(8, "0")).join("");
  return /^1+0*$/.test(bits);
}

export function isHttpURL(text) {
  try {
    const url = new URL(text);
    return (url.protocol === "http:" || url.protocol === "https:") && url.host !== "";
  } catch {
    return false;
  }
}
