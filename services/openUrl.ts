import { PlatformInfos } from './platform';
import { shell } from './velto';

/** Opens a website address in the user's browser, keeping the program's page in its window. */
export async function openUrl(url: string): Promise<void> {
  try {
    if (PlatformInfos.isVelto) await shell.open(url);
    else window.open(url, '_blank', 'noopener');
  } catch (error) {
    console.warn('Failed to open link:', error);
  }
}
