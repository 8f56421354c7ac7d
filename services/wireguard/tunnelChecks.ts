// Strict forms of the values that end up in the daemon's tunnel configuration. The daemon
// writes them into a line-based file, so anything beyond the bare value (a line break, a
// comma, a section header) must never get through.

const OCTET = '(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]|[0-9])';
const IPV4 = new RegExp(`^${OCTET}(?:\\.${OCTET}){3}$`);
const HEX_GROUP = /^[0-9A-Fa-f]{1,4}$/;
const PREFIX = /^(?:0|[1-9][0-9]{0,2})$/;
// 43 Base64 digits and one "=": 32 bytes, the last digit with its two spare bits clear.
const KEY = /^[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]=$/;

/** Dotted decimal, four parts, no leading zeros. */
export function isIpv4(text: string): boolean {
  return IPV4.test(text);
}

function groupCount(part: string, allowIpv4Tail: boolean): number | null {
  if (part === '') return 0;
  const groups = part.split(':');
  let count = 0;
  for (let i = 0; i < groups.length; i++) {
    const group = groups[i]!;
    if (allowIpv4Tail && i === groups.length - 1 && isIpv4(group)) count += 2;
    else if (HEX_GROUP.test(group)) count += 1;
    else return null;
  }
  return count;
}

/** RFC 4291 text form: eight groups, or fewer with one "::"; a dotted IPv4 tail allowed; no zone. */
export function isIpv6(text: string): boolean {
  const halves = text.split('::');
  if (halves.length > 2) return false;
  if (halves.length === 1) return groupCount(text, true) === 8;
  const head = groupCount(halves[0]!, false);
  const tail = groupCount(halves[1]!, true);
  return head !== null && tail !== null && head + tail <= 7;
}

export function isIpAddress(text: string): boolean {
  return isIpv4(text) || isIpv6(text);
}

/** An address and a prefix length that fits its family: "10.8.0.2/32", "fd00::2/128". */
export function isCidr(text: string): boolean {
  const slash = text.indexOf('/');
  if (slash < 0) return false;
  const address = text.slice(0, slash);
  const prefix = text.slice(slash + 1);
  if (!PREFIX.test(prefix)) return false;
  if (isIpv4(address)) return Number(prefix) <= 32;
  return isIpv6(address) && Number(prefix) <= 128;
}

/** A WireGuard key: the canonical Base64 text of exactly 32 bytes. */
export function isWireGuardKey(text: string): boolean {
  return KEY.test(text);
}
