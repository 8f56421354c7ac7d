import type { UpdatePlatform } from '../../stores/DesktopUpdateStore';

/** The updater's platform with nothing on offer and version 1.14.3; a test overrides what it needs. */
export function updatePlatform(over: Partial<UpdatePlatform> = {}): UpdatePlatform {
  return {
    check: async () => null,
    downloadAndInstall: async () => {},
    restart: async () => {},
    version: async () => '1.14.3',
    os: () => ({ platform: 'linux', arch: 'x86_64' }),
    get: async () => ({ status: 204, text: () => '' }),
    ...over,
  };
}
