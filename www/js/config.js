// The device configuration as the station last gave it; language and units
// follow it everywhere on the page.
import { getJSON, postJSON } from "./api.js";
import { setLanguage } from "./i18n.js";
import { setUnits } from "./units.js";

let current = {};
const listeners = new Set();

export const configuration = () => current;

export function onConfiguration(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

async function apply(record) {
  current = record || {};
  await setLanguage(current.SystemLanguage);
  setUnits(current);
  for (const fn of listeners) fn(current);
}

export async function loadConfiguration() {
  await apply(await getJSON("/api/configuration/"));
  return current;
}

// The station replaces its whole record with what it is sent, so every field
// goes along, and reads back what it stored.
export async function saveConfiguration(record) {
  await postJSON("/api/configuration/", record);
  return loadConfiguration();
}
