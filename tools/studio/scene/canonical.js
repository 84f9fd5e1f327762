// The state's canonical text, as the tool writes it (docs/studio-scenes.md): object keys in code
// unit order, no white space, numbers as C's %.9g, text escaping only '"', '\' and control
// characters. The page hashes it with FNV-1a 64 over its UTF-8 bytes.

// Nine significant digits, rounded to nearest with ties to even on the exact binary value, in
// %g's layout. The exact decimal expansion comes from toPrecision(100), which V8 and the others
// compute exactly; a double from a 32-bit float never needs more digits to decide a tie.
export function g9(x) {
  if (!Number.isFinite(x)) return 'null';
  if (x === 0) return Object.is(x, -0) ? '-0' : '0';
  const negative = x < 0;
  let text = Math.abs(x).toPrecision(100);
  let exp = 0;
  const e = text.indexOf('e');
  if (e >= 0) {
    exp = parseInt(text.slice(e + 1), 10);
    text = text.slice(0, e);
  }
  // digits and the exponent of the first one
  const point = text.indexOf('.');
  let whole = point < 0 ? text : text.slice(0, point);
  const frac = point < 0 ? '' : text.slice(point + 1);
  let digits = whole + frac;
  let first = whole.length - 1 + exp;
  const lead = digits.search(/[1-9]/);
  digits = digits.slice(lead);
  first -= lead;
  let kept = digits.slice(0, 9).padEnd(9, '0');
  const rest = digits.slice(9);
  let up = false;
  if (rest.length && rest[0] > '5') up = true;
  else if (rest.length && rest[0] === '5') up = /[1-9]/.test(rest.slice(1)) || (kept.charCodeAt(8) - 48) % 2 === 1;
  if (up) {
    let n = (BigInt(kept) + 1n).toString();
    if (n.length > 9) {
      n = n.slice(0, 9);
      first += 1;
    }
    kept = n;
  }
  let out;
  if (first < -4 || first >= 9) {
    let mant = kept[0] + '.' + kept.slice(1);
    mant = mant.replace(/0+$/, '').replace(/\.$/, '');
    const ex = Math.abs(first);
    out = mant + 'e' + (first < 0 ? '-' : '+') + (ex < 10 ? '0' : '') + ex;
  } else if (first >= 0) {
    const intPart = kept.slice(0, first + 1);
    let fracPart = kept.slice(first + 1).replace(/0+$/, '');
    out = intPart + (fracPart ? '.' + fracPart : '');
  } else {
    const fracPart = ('0'.repeat(-first - 1) + kept).replace(/0+$/, '');
    out = '0.' + fracPart;
  }
  return (negative ? '-' : '') + out;
}

function quote(s) {
  let out = '"';
  for (const ch of s) {
    const c = ch.codePointAt(0);
    if (ch === '"' || ch === '\\') out += '\\' + ch;
    else if (c < 0x20) out += '\\u' + c.toString(16).padStart(4, '0');
    else out += ch;
  }
  return out + '"';
}

export function canonical(v) {
  if (v === null) return 'null';
  if (typeof v === 'number') return g9(v);
  if (typeof v === 'boolean') return v ? 'true' : 'false';
  if (typeof v === 'string') return quote(v);
  if (Array.isArray(v)) return '[' + v.map(canonical).join(',') + ']';
  const keys = Object.keys(v).sort();
  return '{' + keys.map((k) => quote(k) + ':' + canonical(v[k])).join(',') + '}';
}

export function fnv1a64(text) {
  let h = 0xcbf29ce484222325n;
  for (const b of new TextEncoder().encode(text)) {
    h ^= BigInt(b);
    h = (h * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return h.toString(16).padStart(16, '0');
}
