import inter from '@fontsource-variable/inter/files/inter-latin-wght-normal.woff2?url';
import spaceMono from '@fontsource/space-mono/files/space-mono-latin-400-normal.woff2?url';

export interface FontFaceSpec {
  url: string;
  weight: string;
}

// Each face gets its own family name, as `fontFamilyStyles` names them. The four Inter
// faces share one variable file (half the bytes of four static ones); the fixed weight
// of each face pins the file's weight axis.
export const FONT_FACES: Record<string, FontFaceSpec> = {
  'Inter-Regular': { url: inter, weight: '400' },
  'Inter-Medium': { url: inter, weight: '500' },
  'Inter-SemiBold': { url: inter, weight: '600' },
  'Inter-Bold': { url: inter, weight: '700' },
  SpaceMono: { url: spaceMono, weight: '400' },
};

export const FONT_TIMEOUT_MS = 6000;

function withTimeout<T>(promise: Promise<T>, ms: number, family: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${ms}ms timeout exceeded loading "${family}"`)), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error instanceof Error ? error : new Error(String(error)));
      },
    );
  });
}

async function fetchFile(url: string): Promise<ArrayBuffer> {
  const res = await fetch(url);
  if (!res.ok) throw new Error(`Font file ${url} answered ${res.status}`);
  return res.arrayBuffer();
}

/**
 * Loads every face in parallel; rejects when one fails or takes longer than 6000 ms.
 * Each file is fetched once and its faces are made from its bytes: faces made from one URL
 * each fetch and decode that file again, which at start costs the page tens of milliseconds.
 */
export async function loadFonts(
  faces: Record<string, FontFaceSpec> = FONT_FACES,
  timeoutMs = FONT_TIMEOUT_MS,
): Promise<void> {
  if (typeof FontFace === 'undefined' || typeof document === 'undefined' || !document.fonts) {
    throw new Error('Font loading is not supported here');
  }
  const files = new Map<string, Promise<ArrayBuffer>>();
  const file = (url: string) => {
    let data = files.get(url);
    if (!data) files.set(url, (data = fetchFile(url)));
    return data;
  };
  await Promise.all(
    Object.entries(faces).map(([family, { url, weight }]) =>
      withTimeout(
        file(url).then((data) => {
          const face = new FontFace(family, data, { display: 'swap', weight });
          document.fonts.add(face);
          return face.load();
        }),
        timeoutMs,
        family,
      ),
    ),
  );
}
