// The core reports millimetres and grams; the configuration says how to show
// them. Its unit fields are named crosswise: MesureUnits holds the weight unit
// (0 gram, 1 kilogram), WeightUnits the length unit (0 metre, 1 millimetre),
// VolumeUnits 0 litre, 1 cubic metre.
import { t, language } from "./i18n.js";

let units = { weight: 0, length: 0, volume: 0 };

export function setUnits(configuration) {
  units = {
    weight: Number(configuration.MesureUnits || 0),
    length: Number(configuration.WeightUnits || 0),
    volume: Number(configuration.VolumeUnits || 0),
  };
}

const kilograms = () => units.weight === 1;
const metres = () => units.length !== 1;
const cubicMetres = () => units.volume === 1;

function format(value, digits) {
  return value.toLocaleString(language() === "ru" ? "ru-RU" : "en-US", {
    maximumFractionDigits: digits,
    useGrouping: false,
  });
}

export const number = (text) => Number(text || 0);

export const weightUnit = () => t(kilograms() ? "unit.kg" : "unit.g");
export const lengthUnit = () => t(metres() ? "unit.m" : "unit.mm");
export const volumeUnit = () => t(cubicMetres() ? "unit.m3" : "unit.l");

// Numbers without their unit, for edit fields.
export const weightValue = (grams) => format(kilograms() ? grams / 1000 : grams, 3);
export const lengthValue = (mm) => format(metres() ? mm / 1000 : mm, 3);

export const weightText = (grams) => `${weightValue(grams)} ${weightUnit()}`;
export const lengthText = (mm) => `${lengthValue(mm)} ${lengthUnit()}`;

export function volumeText(longMm, widthMm, heightMm) {
  const mm3 = longMm * widthMm * heightMm;
  return cubicMetres() ? `${format(mm3 / 1e9, 4)} ${volumeUnit()}` : `${format(mm3 / 1e6, 2)} ${volumeUnit()}`;
}

// Reads a number typed in the shown unit back into whole grams or
// millimetres; NaN when it is not a number. A decimal comma is accepted.
function parse(text) {
  const cleaned = String(text).trim().replace(",", ".");
  if (!/^\d+(\.\d*)?$|^\.\d+$/.test(cleaned)) return NaN;
  return Number(cleaned);
}

export const parseWeight = (text) => Math.round(parse(text) * (kilograms() ? 1000 : 1));
export const parseLength = (text) => Math.round(parse(text) * (metres() ? 1000 : 1));

// Totals, whatever units the station shows parcels in: kilograms and cubic
// metres, with the language's grouping of thousands.
function grouped(value, digits) {
  return value.toLocaleString(language() === "ru" ? "ru-RU" : "en-US", { maximumFractionDigits: digits,
    minimumFractionDigits: digits, useGrouping: true });
}
export const kilogramsText = (grams) => `${grouped(grams / 1000, 1)} ${t("unit.kg")}`;
export const cubicMetresText = (mm3) => `${grouped(mm3 / 1e9, 2)} ${t("unit.m3")}`;
export const countText = (n) => grouped(n, 0);
