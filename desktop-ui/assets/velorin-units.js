// Display units: converts SI telemetry values into the user's metric or imperial units, for display only.
//
// window.VelorinUnits
//   system                         "metric" | "imperial" (read-only)
//   readNumber(value)              the number a packet value stands for: a number, a decimal text, true 1,
//                                  false 0; NaN for anything else (the one reading every page script uses)
//   finite(value)                  true for a finite number, a decimal text, true/false; never null or ""
//   imperial()                     true in imperial units
//   speedFactor(), speedUnit()     m/s factor (3.6 | 2.2369...), "km/h" | "mph"
//   speedValue(mps)                converted number, or null when not finite
//   speed(mps, decimals = 0)       "36 km/h" | "22 mph" | "—"
//   fuelUnit(unit = "L")           "L" | "US gal", or "kg" | "lb" for unit "kg"
//   fuelValue(value, unit = "L")   converted number
//   fuel(value, unit = "L", decimals = 1)
//   volumeFactor()                 litres -> display volume factor
//   temperature(celsius, decimals = 1)
//   pressure(value, unit = "kPa", decimals = 1)   unit "psi" is read as psi
//   distance(metres, decimals = 1)
//   sdkQuantity(text)              "72.00 kph" -> "72 km/h"; "5.51 km" -> "5.510 km"; other shapes unchanged
//   set(system, persist = true)    switch units; fires "velorin:units-changed" {previous, system} on change
//   sync()                         refresh [data-unit-selector], [data-speed-unit] and #fuelMarginLabel
//   format(number, decimals)       fixed decimals, exact halves away from zero; never "-0.00"
//   signed(number, decimals)       the same with "+" before a value that does not round to zero
//   stepDecimals(step, least = 0)  the fewest decimals (at least `least`) at which values `step` apart
//                                  never read the same: the precision of evenly spaced chart ticks
// Every formatter gives "—" for a value that is not finite. Uses no other script: every page loads it first
// (after the main window's error log).
(function () {
  'use strict';

  const STORAGE_KEY = 'velorin.units.v1';
  const DASH = '\u2014';
  const MPS_TO_MPH = 2.2369362920544;
  const LITRES_PER_GALLON = 3.785411784;
  const KG_TO_LB = 2.20462262185;
  const KPA_PER_PSI = 6.894757293168;
  const METRES_TO_FEET = 3.280839895;
  const METRES_PER_MILE = 1609.344;
  const DECIMAL_TEXT = /^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$/;

  function readNumber(value) {
    if (typeof value === 'number') return value;
    if (typeof value === 'boolean') return value ? 1 : 0;
    if (typeof value === 'string' && DECIMAL_TEXT.test(value)) return Number(value);
    return NaN;
  }

  function finite(value) {
    return Number.isFinite(readNumber(value));
  }

  // toFixed works on the binary value, so 1.005 would show as 1.00; a tiny relative nudge makes
  // decimal halves round away from zero as people expect.
  function format(number, decimals) {
    const places = Math.max(0, Math.min(20, Math.floor(Number(decimals) || 0)));
    const scale = Math.pow(10, places);
    const magnitude = Math.abs(number) * scale;
    const rounded = Math.round(magnitude * (1 + 1e-12)) / scale;
    const text = rounded.toFixed(places);
    return number < 0 && rounded !== 0 ? '-' + text : text;
  }

  function signed(number, decimals) {
    const text = format(number, decimals);
    return number > 0 && /[1-9]/.test(text) ? '+' + text : text;
  }

  // Values at least 10^-d apart round to different d-decimal texts.
  function stepDecimals(step, least = 0) {
    const size = Math.abs(Number(step));
    const floor = Math.max(0, Math.floor(Number(least) || 0));
    if (!Number.isFinite(size) || size === 0) return floor;
    return Math.max(floor, Math.min(20, Math.ceil(-Math.log10(size) - 1e-9)));
  }

  function readStoredSystem() {
    try {
      return window.localStorage.getItem(STORAGE_KEY) === 'imperial' ? 'imperial' : 'metric';
    } catch (error) {
      return 'metric';
    }
  }

  let system = readStoredSystem();

  function imperial() {
    return system === 'imperial';
  }

  function speedFactor() {
    return imperial() ? MPS_TO_MPH : 3.6;
  }

  function speedUnit() {
    return imperial() ? 'mph' : 'km/h';
  }

  function speedValue(mps) {
    const n = readNumber(mps);
    return Number.isFinite(n) ? n * speedFactor() : null;
  }

  function speed(mps, decimals) {
    const value = speedValue(mps);
    if (value === null) return DASH;
    return format(value, decimals === undefined ? 0 : decimals) + ' ' + speedUnit();
  }

  function isMassUnit(unit) {
    return unit === 'kg';
  }

  function fuelUnit(unit) {
    if (isMassUnit(unit)) return imperial() ? 'lb' : 'kg';
    return imperial() ? 'US gal' : 'L';
  }

  function volumeFactor() {
    return imperial() ? 1 / LITRES_PER_GALLON : 1;
  }

  function fuelValue(value, unit) {
    const factor = isMassUnit(unit) ? (imperial() ? KG_TO_LB : 1) : volumeFactor();
    return readNumber(value) * factor;
  }

  function fuel(value, unit, decimals) {
    if (!finite(value)) return DASH;
    return format(fuelValue(value, unit), decimals === undefined ? 1 : decimals) + ' ' + fuelUnit(unit);
  }

  function temperature(celsius, decimals) {
    const n = readNumber(celsius);
    if (!Number.isFinite(n)) return DASH;
    const places = decimals === undefined ? 1 : decimals;
    return imperial() ? format(n * 1.8 + 32, places) + ' \u00b0F' : format(n, places) + ' \u00b0C';
  }

  function pressure(value, unit, decimals) {
    let kpa = readNumber(value);
    if (!Number.isFinite(kpa)) return DASH;
    if (unit === 'psi') kpa *= KPA_PER_PSI;
    const places = decimals === undefined ? 1 : decimals;
    return imperial() ? format(kpa / KPA_PER_PSI, places) + ' psi' : format(kpa, places) + ' kPa';
  }

  function distance(metres, decimals) {
    const n = readNumber(metres);
    if (!Number.isFinite(n)) return DASH;
    const places = decimals === undefined ? 1 : decimals;
    return imperial() ? format(n * METRES_TO_FEET, places) + ' ft' : format(n, places) + ' m';
  }

  const SDK_QUANTITY = /^\s*([0-9.]+)\s*(km\/h|kph|mph|km|mi)\s*$/i;

  function sdkQuantity(text) {
    if (typeof text !== 'string') return DASH;
    const match = SDK_QUANTITY.exec(text);
    if (!match) return text;
    const number = Number(match[1]);
    if (!Number.isFinite(number)) return DASH;
    const unit = match[2].toLowerCase();
    if (unit === 'km' || unit === 'mi') {
      const metres = unit === 'mi' ? number * METRES_PER_MILE : number * 1000;
      return imperial() ? format(metres / METRES_PER_MILE, 3) + ' mi' : format(metres / 1000, 3) + ' km';
    }
    const mps = unit === 'mph' ? number / MPS_TO_MPH : number / 3.6;
    return speed(mps, 0);
  }

  function sync() {
    if (typeof document === 'undefined') return;
    for (const element of document.querySelectorAll('[data-unit-selector]')) {
      if (element.value !== system) element.value = system;
    }
    const unit = speedUnit();
    for (const element of document.querySelectorAll('[data-speed-unit]')) {
      if (element.textContent !== unit) element.textContent = unit;
    }
    const marginLabel = document.getElementById('fuelMarginLabel');
    if (marginLabel) {
      const label = 'Safety margin (' + fuelUnit('L') + ')';
      if (marginLabel.textContent !== label) marginLabel.textContent = label;
    }
  }

  function set(next, persist) {
    const previous = system;
    system = next === 'imperial' ? 'imperial' : 'metric';
    if (persist !== false) {
      try {
        window.localStorage.setItem(STORAGE_KEY, system);
      } catch (error) {
        // Storage refused (quota, privacy mode): the choice still holds for this page.
      }
    }
    sync();
    if (previous !== system) {
      window.dispatchEvent(new CustomEvent('velorin:units-changed', { detail: { previous: previous, system: system } }));
    }
    return system;
  }

  // The main window's safety margin is written in litres; the field keeps that value in litres
  // (data-litres), so a change of units converts it and never the rounded text shown.
  function convertFuelMarginInput() {
    const input = document.getElementById('fuelMargin');
    if (!input) return;
    const litres = readNumber(input.value);
    if (!Number.isFinite(litres)) return;
    input.dataset.litres = String(litres);
    if (imperial()) input.value = String(Number((litres / LITRES_PER_GALLON).toFixed(4)));
  }

  function onDocumentReady() {
    convertFuelMarginInput();
    sync();
  }

  document.addEventListener('change', function (event) {
    const target = event.target;
    if (target && target.hasAttribute && target.hasAttribute('data-unit-selector')) set(target.value, true);
  });

  // Storage events arrive only in the other windows of the profile, which is what keeps them in step.
  window.addEventListener('storage', function (event) {
    if (event.key === STORAGE_KEY) set(event.newValue, false);
    else if (event.key === null) set('metric', false);
  });

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', onDocumentReady);
  else onDocumentReady();

  window.VelorinUnits = {
    get system() {
      return system;
    },
    finite: finite,
    readNumber: readNumber,
    imperial: imperial,
    speedFactor: speedFactor,
    speedUnit: speedUnit,
    speedValue: speedValue,
    speed: speed,
    fuelUnit: fuelUnit,
    fuelValue: fuelValue,
    fuel: fuel,
    volumeFactor: volumeFactor,
    temperature: temperature,
    pressure: pressure,
    distance: distance,
    sdkQuantity: sdkQuantity,
    set: set,
    sync: sync,
    format: format,
    signed: signed,
    stepDecimals: stepDecimals,
  };
})();
