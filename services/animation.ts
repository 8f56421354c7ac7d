// Timed values for the page's few animations. Short runs are stepped here, frame by frame;
// endless ones are left to the web view (Web Animations), so an idle screen costs no script.

export type EasingFn = (t: number) => number;

export const Easing = {
  linear: (t: number) => t,
  inCubic: (t: number) => t * t * t,
  outCubic: (t: number) => 1 - (1 - t) ** 3,
  inOutSine: (t: number) => -(Math.cos(Math.PI * t) - 1) / 2,
  // The default curve of timed values: a gentle ease in and out.
  standard: (t: number) => (t < 0.5 ? 2 * t * t : 1 - (-2 * t + 2) ** 2 / 2),
} as const;

// The same curves for the web view's own animations.
export const CssEasing = {
  linear: 'linear',
  inOutSine: 'cubic-bezier(0.37, 0, 0.63, 1)',
} as const;

type Frame = (now: number) => void;

const frame: (fn: Frame) => number =
  typeof requestAnimationFrame === 'function'
    ? (fn) => requestAnimationFrame(fn)
    : (fn) => setTimeout(() => fn(performance.now()), 16) as unknown as number;
const cancelFrame: (id: number) => void =
  typeof cancelAnimationFrame === 'function' ? (id) => cancelAnimationFrame(id) : (id) => clearTimeout(id);

export type Cancel = () => void;

/** Runs `onUpdate` from `from` to `to` over `duration` ms; answers a function that stops it. */
export function tween(
  from: number,
  to: number,
  duration: number,
  easing: EasingFn,
  onUpdate: (value: number) => void,
  onDone?: () => void,
): Cancel {
  let id = 0;
  let start = -1;
  let stopped = false;
  const step: Frame = (now) => {
    if (stopped) return;
    if (start < 0) start = now;
    const t = duration <= 0 ? 1 : Math.min((now - start) / duration, 1);
    onUpdate(from + (to - from) * easing(t));
    if (t < 1) id = frame(step);
    else onDone?.();
  };
  id = frame(step);
  return () => {
    stopped = true;
    cancelFrame(id);
  };
}

/** Runs the given steps one after another; answers a function that stops the rest. */
export function sequence(steps: ((done: () => void) => Cancel)[], onDone?: () => void): Cancel {
  let current: Cancel = () => {};
  let stopped = false;
  const run = (i: number) => {
    if (stopped) return;
    if (i >= steps.length) {
      onDone?.();
      return;
    }
    current = steps[i]!(() => run(i + 1));
  };
  run(0);
  return () => {
    stopped = true;
    current();
  };
}

/** Linear interpolation of a number over sorted stops, clamped at both ends. */
export function interpolate(value: number, input: readonly number[], output: readonly number[]): number {
  if (value <= input[0]!) return output[0]!;
  for (let i = 1; i < input.length; i++) {
    if (value <= input[i]!) {
      const t = (value - input[i - 1]!) / (input[i]! - input[i - 1]!);
      return output[i - 1]! + (output[i]! - output[i - 1]!) * t;
    }
  }
  return output[output.length - 1]!;
}

type Rgba = [number, number, number, number];

export function parseColor(color: string): Rgba {
  const hex = /^#([0-9a-f]{6})([0-9a-f]{2})?$/i.exec(color);
  if (hex) {
    const n = parseInt(hex[1]!, 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255, hex[2] ? parseInt(hex[2], 16) / 255 : 1];
  }
  const rgb = /^rgba?\(([^)]+)\)$/.exec(color);
  if (rgb) {
    const [r = 0, g = 0, b = 0, a = 1] = rgb[1]!.split(',').map((p) => Number(p.trim()));
    return [r, g, b, a];
  }
  return [0, 0, 0, 0];
}

export function mixColors(a: string, b: string, t: number): string {
  const x = parseColor(a);
  const y = parseColor(b);
  const m = x.map((v, i) => v + (y[i]! - v) * t);
  return `rgba(${Math.round(m[0]!)}, ${Math.round(m[1]!)}, ${Math.round(m[2]!)}, ${Math.round(m[3]! * 1000) / 1000})`;
}

/** A colour over sorted stops, mixed linearly between neighbours. */
export function interpolateColor(value: number, input: readonly number[], output: readonly string[]): string {
  if (value <= input[0]!) return mixColors(output[0]!, output[0]!, 0);
  for (let i = 1; i < input.length; i++) {
    if (value <= input[i]!)
      return mixColors(output[i - 1]!, output[i]!, (value - input[i - 1]!) / (input[i]! - input[i - 1]!));
  }
  const last = output[output.length - 1]!;
  return mixColors(last, last, 0);
}
