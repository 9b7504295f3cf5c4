// Synthetic iRacing disk telemetry (.ibt) for tests and benchmarks: a 144-byte header, variable headers of
// 144 bytes, the session-information text and fixed-size records, every integer little-endian. A plain ES
// module with no Node imports, so tests write files in Node and benchmarks write them inside a page.
//
//   const bytes = writeIbt({ ticks: 60, variables: lapVariables(), records: 600,
//                            value: drivingLaps({ ticks: 60, lapSeconds: 5 }) });
//   writeIbt({ ..., header: { records: 700 } })   // any header field overridden after the layout is made
//
// Header offsets: version 0, status 4, ticks 8, session-info update 12, session-info length 16 and offset 20,
// variable count 24 and offset 28, buffer count 32, record length 36, first record's tick 48 and offset 52,
// and in the disk sub-header start date 112, start and end time 120 and 128, lap count 136, records 140.
// Variable header: type 0, position in the record 4, element count 8, name at 16 (32 bytes), description at
// 48 (64 bytes), unit at 112 (32 bytes). Types: 0 char, 1 bool, 2 int, 3 bit field, 4 float, 5 double.

export const HEADER_BYTES = 144;
export const VAR_HEADER_BYTES = 144;
export const TYPE = Object.freeze({ char: 0, bool: 1, int: 2, bitfield: 3, float: 4, double: 5 });
const WIDTHS = [1, 1, 4, 4, 4, 8];

export const HEADER_OFFSETS = Object.freeze({
  version: 0, status: 4, ticks: 8, sessionInfoUpdate: 12, yamlLen: 16, yamlOffset: 20, count: 24,
  varsOffset: 28, numBuf: 32, bufLen: 36, bufTick: 48, dataOffset: 52, lapCount: 136, records: 140,
});

export function sessionInfo({
  trackId = 434, trackName = 'testring fullcourse', trackDisplayName = 'Test Ring', trackConfig = 'Full Course',
  trackLength = '5.43 km', playerIdx = 3, carScreenName = 'GT3 Test Car', carPath = 'gt3test',
} = {}) {
  const lines = [
    '---', 'WeekendInfo:', ` TrackName: ${trackName}`, ` TrackID: ${trackId}`, ` TrackLength: ${trackLength}`,
    ` TrackDisplayName: ${trackDisplayName}`, ` TrackConfigName: ${trackConfig}`, 'DriverInfo:',
    ` DriverCarIdx: ${playerIdx}`, ' Drivers:',
  ];
  for (const idx of [0, playerIdx, playerIdx + 1]) {
    const mine = idx === playerIdx;
    lines.push(` - CarIdx: ${idx}`, `   UserName: Driver ${idx}`,
      `   CarScreenName: ${mine ? carScreenName : 'Other Car'}`, `   CarPath: ${mine ? carPath : 'othercar'}`);
  }
  lines.push('...', '');
  return lines.join('\n');
}

// The variables the importer reads, plus `extra` float variables of no interest (wider records).
export function lapVariables(extra = 0) {
  const vars = [
    ['SessionTime', TYPE.double], ['SessionNum', TYPE.int], ['Lap', TYPE.int], ['LapDistPct', TYPE.float],
    ['LapCurrentLapTime', TYPE.float], ['LapLastLapTime', TYPE.float], ['OnPitRoad', TYPE.bool],
    ['IsOnTrack', TYPE.bool], ['Throttle', TYPE.float], ['Brake', TYPE.float], ['Clutch', TYPE.float],
    ['SteeringWheelAngle', TYPE.float], ['Speed', TYPE.float], ['Gear', TYPE.int], ['RPM', TYPE.float],
    ['LapDeltaToSessionBestLap', TYPE.float], ['LapDeltaToSessionBestLap_OK', TYPE.bool], ['Lat', TYPE.double],
    ['Lon', TYPE.double], ['Alt', TYPE.float], ['YawNorth', TYPE.float], ['Pitch', TYPE.float], ['Roll', TYPE.float],
  ].map(([name, type]) => ({ name, type }));
  for (let i = 0; i < extra; i += 1) vars.push({ name: 'Extra' + String(i).padStart(2, '0'), type: TYPE.float });
  return vars;
}

// Values of a driver doing laps of `lapSeconds` from the start line: value(name, k) for record k. The
// simulator's last-lap time of the n-th lap is lapSeconds + n / 100, so consecutive laps read apart.
// `change(name, k, value)` may replace any value (return undefined to keep it).
export function drivingLaps({ ticks = 60, lapSeconds = 5, startLap = 1, lastLapDelay = 0, change } = {}) {
  return (name, k) => {
    const time = k / ticks;
    const lapIndex = Math.floor(time / lapSeconds + 1e-9);
    const current = time - lapIndex * lapSeconds;
    const recordsIntoLap = k - Math.round(lapIndex * lapSeconds * ticks);
    let value;
    switch (name) {
      case 'SessionTime': value = 100 + time; break;
      case 'SessionNum': value = 0; break;
      case 'Lap': value = startLap + lapIndex; break;
      case 'LapDistPct': value = current / lapSeconds; break;
      case 'LapCurrentLapTime': value = current; break;
      case 'LapLastLapTime': {
        // Lap n (counted from 1) is reported as lapSeconds + n / 100, `lastLapDelay` records late.
        const shown = recordsIntoLap < lastLapDelay ? lapIndex - 1 : lapIndex;
        value = shown < 1 ? -1 : lapSeconds + shown / 100;
        break;
      }
      case 'OnPitRoad': value = 0; break;
      case 'IsOnTrack': value = 1; break;
      case 'Throttle': value = 0.8; break;
      case 'Brake': value = 0.1; break;
      case 'Clutch': value = 1; break;
      case 'Speed': value = 50; break;
      case 'Gear': value = 4; break;
      case 'RPM': value = 7000; break;
      case 'LapDeltaToSessionBestLap_OK': value = 1; break;
      case 'LapDeltaToSessionBestLap': value = -0.2; break;
      case 'Lat': value = 42.3; break;
      case 'Lon': value = -76.9; break;
      default: value = 0;
    }
    if (change) {
      const changed = change(name, k, value);
      if (changed !== undefined) value = changed;
    }
    return value;
  };
}

function writeText(bytes, at, text, width) {
  for (let i = 0; i < Math.min(text.length, width - 1); i += 1) bytes[at + i] = text.charCodeAt(i) & 0xff;
}

function writeValue(view, at, type, value) {
  switch (type) {
    case 0: case 1: view.setUint8(at, value & 0xff); break;
    case 2: view.setInt32(at, value, true); break;
    case 3: view.setUint32(at, value >>> 0, true); break;
    case 4: view.setFloat32(at, value, true); break;
    default: view.setFloat64(at, value, true);
  }
}

// Session text as single bytes (Windows-1252 for what is outside ASCII), or `sessionBytes` as given.
function textBytes(text) {
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) out[i] = text.charCodeAt(i) & 0xff;
  return out;
}

export function writeIbt({
  version = 2, ticks = 60, variables = lapVariables(), records = 0, value = () => 0, session = sessionInfo(),
  sessionBytes, header = {}, variableHeader,
} = {}) {
  const yaml = sessionBytes || textBytes(session);
  let position = 0;
  const layout = variables.map((variable) => {
    const count = variable.count || 1;
    const entry = { ...variable, count, position };
    position += WIDTHS[variable.type] * count;
    return entry;
  });
  const bufLen = Math.max(1, position);
  const varsOffset = HEADER_BYTES;
  const yamlOffset = varsOffset + layout.length * VAR_HEADER_BYTES;
  const dataOffset = yamlOffset + yaml.length + ((16 - ((yamlOffset + yaml.length) % 16)) % 16);
  const bytes = new Uint8Array(dataOffset + records * bufLen);
  const view = new DataView(bytes.buffer);

  const fields = {
    version, status: 1, ticks, sessionInfoUpdate: 1, yamlLen: yaml.length, yamlOffset, count: layout.length,
    varsOffset, numBuf: 1, bufLen, bufTick: 0, dataOffset, lapCount: 0, records, ...header,
  };
  for (const [name, offset] of Object.entries(HEADER_OFFSETS)) view.setInt32(offset, fields[name], true);

  layout.forEach((variable, i) => {
    const at = varsOffset + i * VAR_HEADER_BYTES;
    const shown = variableHeader ? { ...variable, ...variableHeader(variable, i) } : variable;
    view.setInt32(at, shown.type, true);
    view.setInt32(at + 4, shown.position, true);
    view.setInt32(at + 8, shown.count, true);
    writeText(bytes, at + 16, shown.name, 32);
  });
  bytes.set(yaml, yamlOffset);

  for (let k = 0; k < records; k += 1) {
    const base = dataOffset + k * bufLen;
    for (const variable of layout) writeValue(view, base + variable.position, variable.type, value(variable.name, k));
  }
  return bytes;
}
