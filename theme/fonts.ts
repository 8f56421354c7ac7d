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

/** Loads every face in parallel; rejects when one fails or takes longer than 6000 ms. */
export async function loadFonts(
  faces: Record<string, FontFaceSpec> = FONT_FACES,
  timeoutMs = FONT_TIMEOUT_MS,
): Promise<void> {
  if (typeof FontFace === 'undefined' || typeof document === 'undefined' || !document.fonts) {
    throw new Error('Font loading is not supported here');
  }
  await Promise.all(
    Object.entries(faces).map(async ([family, { url, weight }]) => {
      const face = new FontFace(family, `url(${url}) format("woff2")`, { display: 'swap', weight });
      document.fonts.add(face);
      await withTimeout(face.load(), timeoutMs, family);
    }),
  );
}
