import type { Store } from './types';

export interface DeviceMetadata {
  os: { name: string; version: string };
  archs: string[] | null;
}

function userAgent(): string {
  return typeof navigator !== 'undefined' ? navigator.userAgent : '';
}

const WINDOWS_VERSIONS: Record<string, string> = {
  '10.0': '10',
  '6.3': '8.1',
  '6.2': '8',
  '6.1': '7',
  '6.0': 'Vista',
  '5.1': 'XP',
};

/** Operating system as the user-agent text names it; empty texts where it does not tell. */
export function osFromUserAgent(ua: string): DeviceMetadata['os'] {
  let m = /Windows NT (\d+\.\d+)/.exec(ua);
  if (m) return { name: 'Windows', version: WINDOWS_VERSIONS[m[1]!] ?? m[1]! };
  m = /Android\s?([\d.]*)/.exec(ua);
  if (m) return { name: 'Android', version: m[1] ?? '' };
  m = /(?:iPhone|iPad|iPod)[^)]*OS (\d+[_\d]*)/.exec(ua);
  if (m) return { name: 'iOS', version: m[1]!.replace(/_/g, '.') };
  m = /Mac OS X (\d+[_.\d]*)/.exec(ua);
  if (m) return { name: 'macOS', version: m[1]!.replace(/_/g, '.') };
  m = /CrOS \S+ ([\d.]+)/.exec(ua);
  if (m) return { name: 'Chrome OS', version: m[1]! };
  m = /(Ubuntu|Fedora|Debian|Linux Mint|openSUSE|Arch Linux)[/ ]?([\d.]*)/.exec(ua);
  if (m) return { name: m[1]!, version: m[2] ?? '' };
  if (/Linux|X11/.test(ua)) return { name: 'Linux', version: '' };
  return { name: '', version: '' };
}

/** Processor architecture as the user-agent text names it, or null. */
export function archFromUserAgent(ua: string): string | null {
  if (/\b(x86_64|x86-64|x64|Win64|WOW64|amd64)\b/i.test(ua)) return 'amd64';
  if (/\b(aarch64|arm64)\b/i.test(ua)) return 'arm64';
  if (/\barmv?7|armhf\b/i.test(ua)) return 'armhf';
  if (/\barm\b/i.test(ua)) return 'arm';
  if (/\b(i[3-6]86|x86)\b/i.test(ua)) return 'ia32';
  return null;
}

export function deviceMetadata(ua: string = userAgent()): DeviceMetadata {
  const arch = archFromUserAgent(ua);
  return { os: osFromUserAgent(ua), archs: arch ? [arch] : null };
}

export class DeviceStore implements Store {
  readonly storeName = 'device';

  async init(): Promise<void> {}

  async getMetadata(): Promise<DeviceMetadata> {
    return deviceMetadata();
  }
}
