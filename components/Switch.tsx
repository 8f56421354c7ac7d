import { useEffect, useId, useLayoutEffect, useState, type CSSProperties } from 'react';
import { MdPowerSettingsNew, MdWarning } from 'react-icons/md';
import {
  CssEasing,
  Easing,
  interpolate,
  interpolateColor,
  mixColors,
  sequence,
  tween,
  type Cancel,
  type EasingFn,
} from '../services/animation';
import type { ConnectionState } from '../services/wireguard/types';
import type { ColorRoles } from '../theme';
import { useTheme } from '../theme';

const PROGRESS_STOPS = [0, 0.33, 0.5, 0.66, 1] as const;
const LOADING_STOPS = [0, 0.2, 0.33, 0.66, 0.8, 1] as const;
const LOADING_OPACITY = [0, 1, 1, 1, 0, 0] as const;
const ROTATION_MS = 2000;
const PULSE_MS = 3000;
const PULSE_GROWTH = 0.05;
const PULSE_RING_RADIUS = 120;

/**
 * One swing cycle of the outer ring (out in PULSE_MS / 2 on an ease-in-out sine, back the
 * same way) as the moments its edge crosses a whole pixel: `at` ms into the cycle, `level`
 * the share of the full growth shown from then on. `pixels` is how far the edge travels.
 */
export function pulseSchedule(pixels: number): { at: number; level: number }[] {
  const n = Math.max(1, Math.round(pixels));
  const half = PULSE_MS / 2;
  // The sine curve reaches s at x = acos(1 - 2s) / pi; a step is taken halfway between levels.
  const rise = Array.from({ length: n }, (_, k) => (Math.acos(1 - (2 * (k + 0.5)) / n) / Math.PI) * half);
  return [
    ...rise.map((at, k) => ({ at, level: (k + 1) / n })),
    ...rise.map((at, k) => ({ at: PULSE_MS - at, level: k / n })).reverse(),
  ];
}

type Part = 'outer' | 'middle' | 'inner' | 'iconCircle' | 'icon';

/** Colours of each part at the progress stops, then the error colour. */
export function switchPalette(c: ColorRoles): Record<Part, { stops: string[]; error: string }> {
  return {
    outer: {
      stops: [c.border + '20', c.border + '20', c.textPending + '20', c.textPending + '25', c.textSuccess + '25'],
      error: c.textError + '30',
    },
    middle: {
      stops: [c.border + '40', c.border + '40', c.textPending + '30', c.textPending + '35', c.textSuccess + '35'],
      error: c.textError + '50',
    },
    inner: {
      stops: [c.border, c.border, c.textPending + '40', c.textPending + '50', c.textSuccess + '50'],
      error: c.textError + '70',
    },
    iconCircle: {
      stops: [c.backgroundTertiary, c.textPending + '30', c.textPending + '20', c.textPending + '30', c.textSuccess],
      error: c.textError + '25',
    },
    icon: {
      stops: [c.textPrimary, c.textPending, c.textPending + '90', c.textPending, c.textOnPrimary],
      error: c.textError,
    },
  };
}

export function switchColor(
  palette: ReturnType<typeof switchPalette>,
  part: Part,
  progress: number,
  errorProgress: number,
): string {
  const { stops, error } = palette[part];
  return mixColors(interpolateColor(progress, PROGRESS_STOPS, stops), error, errorProgress);
}

type Values = {
  progress: number;
  loadingRotation: number;
  pulseScale: number;
  disconnectScale: number;
  rippleScale: number;
  rippleOpacity: number;
  errorProgress: number;
  errorShake: number;
};

type Elements = Partial<
  Record<
    'container' | 'ripple' | 'pulse' | 'outer' | 'middle' | 'loading' | 'inner' | 'iconCircle' | 'icon',
    HTMLElement | null
  >
>;

/** The switch's animated values and what they draw; one per mounted switch. */
class SwitchAnimator {
  values: Values = {
    progress: 0,
    loadingRotation: 0,
    pulseScale: 1,
    disconnectScale: 1,
    rippleScale: 1,
    rippleOpacity: 0,
    errorProgress: 0,
    errorShake: 0,
  };
  el: Elements = {};
  palette: ReturnType<typeof switchPalette>;
  private runs = new Map<keyof Values, Cancel>();
  private timers: ReturnType<typeof setTimeout>[] = [];
  private rotation: Animation | null = null;
  private pulse: ReturnType<typeof setTimeout> | null = null;
  private state: ConnectionState | null = null;
  private active = true;

  /** The endless swing runs only while someone can see it: the window focused and shown. */
  setActive(active: boolean): void {
    this.active = active;
    if (!active) this.stopPulse();
    else if (this.state === 'connected') this.startPulse();
  }

  constructor(colors: ColorRoles) {
    this.palette = switchPalette(colors);
  }

  set(key: keyof Values, value: number): void {
    this.values[key] = value;
    this.draw();
  }

  run(
    key: keyof Values,
    to: number,
    duration: number,
    easing: EasingFn = Easing.standard,
    onDone?: () => void,
  ): Cancel {
    this.runs.get(key)?.();
    const cancel = tween(this.values[key], to, duration, easing, (v) => this.set(key, v), onDone);
    this.runs.set(key, cancel);
    return cancel;
  }

  private chain(key: keyof Values, steps: [number, number, EasingFn?][]): void {
    this.runs.get(key)?.();
    const cancel = sequence(
      steps.map(
        ([to, ms, easing]) =>
          (done) =>
            tween(this.values[key], to, ms, easing ?? Easing.standard, (v) => this.set(key, v), done),
      ),
    );
    this.runs.set(key, cancel);
  }

  private later(ms: number, fn: () => void): void {
    this.timers.push(setTimeout(fn, ms));
  }

  enter(state: ConnectionState): void {
    for (const t of this.timers) clearTimeout(t);
    this.timers = [];

    const target = { disconnected: 0, error: 0, connecting: 0.33, disconnecting: 0.5, connected: 1 }[state];
    this.run('progress', target, 400, Easing.outCubic, () => {
      if (state === 'disconnecting') this.later(200, () => this.run('progress', 0, 300, Easing.inCubic));
    });

    if (state === 'connecting') this.startRotation();
    else this.stopRotation();

    this.state = state;
    if (state === 'connected') this.later(400, () => this.active && this.startPulse());
    else this.stopPulse();

    if (state === 'disconnecting') {
      this.chain('disconnectScale', [
        [0.95, 200, Easing.outCubic],
        [1, 300, Easing.inCubic],
      ]);
      this.set('rippleScale', 1);
      this.set('rippleOpacity', 0.6);
      this.run('rippleScale', 1.15, 500, Easing.outCubic);
      this.run('rippleOpacity', 0, 500, Easing.inCubic);
    } else {
      this.run('disconnectScale', 1, 200);
      this.runs.get('rippleScale')?.();
      this.runs.get('rippleOpacity')?.();
      this.values.rippleScale = 1;
      this.set('rippleOpacity', 0);
    }

    if (state === 'error') {
      this.run('errorProgress', 1, 300);
      this.chain('errorShake', [
        [1, 50],
        [-1, 100],
        [1, 100],
        [0, 50],
      ]);
    } else {
      this.run('errorProgress', 0, 200);
    }
  }

  // Endless runs go to the web view; where it has no Web Animations they are left out.
  private startRotation(): void {
    const el = this.el.loading;
    if (this.rotation || !el || typeof el.animate !== 'function') return;
    this.runs.get('loadingRotation')?.();
    this.values.loadingRotation = 0;
    this.rotation = el.animate([{ transform: 'rotate(0deg)' }, { transform: 'rotate(360deg)' }], {
      duration: ROTATION_MS,
      iterations: Infinity,
      easing: CssEasing.linear,
    });
  }

  private stopRotation(): void {
    if (this.rotation) {
      const t = Number(this.rotation.currentTime ?? 0);
      this.rotation.cancel();
      this.rotation = null;
      this.values.loadingRotation = (t % ROTATION_MS) / ROTATION_MS;
    }
    this.run('loadingRotation', 0, 300);
  }

  // Each change of the swing repaints the whole ring and what lies under it, so it is drawn
  // only when the ring's edge reaches the next whole pixel (a dozen times a cycle), each
  // change timed from the curve, rather than at a frame or fixed rate.
  private startPulse(): void {
    if (this.pulse) return;
    this.runs.get('pulseScale')?.();
    const schedule = pulseSchedule(PULSE_RING_RADIUS * PULSE_GROWTH * (window.devicePixelRatio || 1));
    const began = performance.now();
    let cycle = 0;
    let next = 0;
    const show = (level: number) => {
      this.values.pulseScale = 1 + PULSE_GROWTH * level;
      if (this.el.pulse) this.el.pulse.style.transform = `scale(${this.values.pulseScale})`;
    };
    const step = () => {
      show(schedule[next]?.level ?? 0);
      if (++next === schedule.length) {
        next = 0;
        cycle++;
      }
      const due = began + cycle * PULSE_MS + (schedule[next]?.at ?? 0);
      this.pulse = setTimeout(step, Math.max(0, due - performance.now()));
    };
    show(0);
    this.pulse = setTimeout(step, schedule[0]?.at ?? 0);
  }

  private stopPulse(): void {
    if (this.pulse) {
      clearTimeout(this.pulse);
      this.pulse = null;
    }
    this.run('pulseScale', 1, 200);
  }

  stop(): void {
    for (const t of this.timers) clearTimeout(t);
    this.timers = [];
    for (const cancel of this.runs.values()) cancel();
    this.runs.clear();
    this.rotation?.cancel();
    if (this.pulse) clearTimeout(this.pulse);
    this.rotation = null;
    this.pulse = null;
  }

  draw(): void {
    const { el, values: v } = this;
    const color = (part: Part) => switchColor(this.palette, part, v.progress, v.errorProgress);
    if (el.container) el.container.style.transform = `rotate(${v.errorShake * 5}deg)`;
    if (el.ripple) {
      el.ripple.style.opacity = String(v.rippleOpacity);
      el.ripple.style.transform = `scale(${v.rippleScale})`;
    }
    if (el.pulse) el.pulse.style.transform = `scale(${v.pulseScale})`;
    if (el.outer) {
      el.outer.style.transform = `scale(${v.disconnectScale})`;
      el.outer.style.borderColor = color('outer');
    }
    if (el.middle) el.middle.style.borderColor = color('middle');
    if (el.loading) {
      el.loading.style.opacity = String(interpolate(v.progress, LOADING_STOPS, LOADING_OPACITY));
      if (!this.rotation) el.loading.style.transform = `rotate(${v.loadingRotation * 360}deg)`;
    }
    if (el.inner) el.inner.style.borderColor = color('inner');
    if (el.iconCircle) el.iconCircle.style.backgroundColor = color('iconCircle');
    if (el.icon) el.icon.style.color = color('icon');
  }
}

const circle = (size: number, border: number): CSSProperties => ({
  position: 'absolute',
  left: '50%',
  top: '50%',
  width: size,
  height: size,
  marginLeft: -size / 2,
  marginTop: -size / 2,
  borderRadius: '50%',
  border: `${border}px solid transparent`,
  boxSizing: 'border-box',
  background: 'transparent',
});

// The inner circle's shadow: black at 0.1, 4 px down, a 16 px blur.
const SHADOW = { radius: 60, offsetY: 4, sigma: 7.5, alpha: 0.1 };

// Abramowitz and Stegun 7.1.26, to within 1.5e-7.
function erf(x: number): number {
  const t = 1 / (1 + 0.3275911 * Math.abs(x));
  const y =
    1 -
    ((((1.061405429 * t - 1.453152027) * t + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t * Math.exp(-x * x);
  return x < 0 ? -y : y;
}

/**
 * The shadow of a disk, drawn once as a radial gradient instead of blurred at each repaint: the
 * swing repaints its square, shadow included, at every step. The stops follow the disk blurred
 * by a Gaussian of `sigma` (the web view's blur for a 16 px shadow): at a distance d from the
 * centre, the normal distribution at (radius - d) / sigma, less sigma / (2 radius) for the
 * curved edge, which keeps it within a tenth of a colour step. `size` is the square it fills.
 */
export function shadowGradient({ radius, offsetY, sigma, alpha } = SHADOW): { background: string; size: number } {
  const outer = Math.ceil(radius + 4 * sigma);
  const stops: string[] = [];
  // Nearer than radius - offsetY the shadow is always under its disk.
  for (let d = radius - offsetY; d < outer; d += 3) {
    const x = (radius - d) / sigma - sigma / (2 * radius);
    const a = alpha * 0.5 * (1 + erf(x / Math.SQRT2));
    stops.push(`rgba(0, 0, 0, ${a.toFixed(4)}) ${d}px`);
  }
  stops.push(`rgba(0, 0, 0, 0) ${outer}px`);
  return { background: `radial-gradient(circle ${outer}px at 50% 50%, ${stops.join(', ')})`, size: 2 * outer };
}

const shadow = (() => {
  const { background, size } = shadowGradient();
  const { radius: r, offsetY } = SHADOW;
  const c = size / 2;
  // A box shadow is not drawn under its box: the disk is cut out, which shows while it is pressed.
  const disk = `M${c - r} ${c - offsetY}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0Z`;
  return {
    ...circle(size, 0),
    border: 'none',
    borderRadius: 0,
    marginTop: -c + offsetY,
    background,
    clipPath: `path(evenodd, "M0 0H${size}V${size}H0Z${disk}")`,
  } satisfies CSSProperties;
})();

export interface SwitchProps {
  connectionState: ConnectionState;
  onPress: () => void;
  /** The switch's position: on while the VPN is wanted, whatever step the tunnel is at. */
  checked: boolean;
  /** Only where a press cannot do anything: there is no daemon to ask. */
  disabled?: boolean;
  /** The switch's name for assistive technology. */
  label?: string;
  /** The state in words, in the page's language: told as the switch's description. */
  stateText?: string;
}

// Read by assistive technology, not drawn.
const unseen: CSSProperties = {
  position: 'absolute',
  width: 1,
  height: 1,
  overflow: 'hidden',
  clipPath: 'inset(50%)',
  whiteSpace: 'nowrap',
};

/** The power switch: rings, a loading arc and a button, animated by the connection state. */
export function Switch({ connectionState, onPress, checked, disabled = false, label = 'VPN', stateText }: SwitchProps) {
  const { colors } = useTheme();
  const [animator] = useState(() => new SwitchAnimator(colors));
  const [pressed, setPressed] = useState(false);
  const ref = (name: keyof Elements) => (node: HTMLElement | null) => {
    animator.el[name] = node;
  };

  useLayoutEffect(() => {
    animator.palette = switchPalette(colors);
    animator.draw();
  }, [animator, colors]);

  useLayoutEffect(() => {
    animator.enter(connectionState);
  }, [animator, connectionState]);

  useEffect(() => {
    let focused = document.hasFocus();
    const update = () => animator.setActive(focused && document.visibilityState !== 'hidden');
    const onFocus = () => ((focused = true), update());
    const onBlur = () => ((focused = false), update());
    update();
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    document.addEventListener('visibilitychange', update);
    return () => {
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
      document.removeEventListener('visibilitychange', update);
      animator.stop();
    };
  }, [animator]);

  const stateId = useId();
  const Icon = connectionState === 'error' ? MdWarning : MdPowerSettingsNew;
  return (
    <div
      ref={ref('container')}
      style={{ position: 'relative', width: 260, height: 260 }}
      data-testid="vpn-switch"
      data-state={connectionState}
    >
      <div ref={ref('ripple')} style={{ ...circle(240, 2), borderColor: colors.textPending, opacity: 0 }} />
      <div ref={ref('pulse')} style={{ ...circle(240, 0), border: 'none', willChange: 'transform' }}>
        <div ref={ref('outer')} style={{ ...circle(240, 1.5) }} />
      </div>
      <div ref={ref('middle')} style={circle(180, 1.5)} />
      <div
        ref={ref('loading')}
        style={{
          ...circle(200, 2),
          borderTopColor: colors.textPending,
          borderRightColor: colors.textPending + '60',
          opacity: 0,
        }}
      />
      <div style={{ ...shadow, opacity: pressed && !disabled ? 0.8 : 1 }} data-testid="vpn-switch-shadow" />
      <button
        ref={ref('inner')}
        type="button"
        role="switch"
        aria-label={label}
        aria-checked={checked}
        aria-describedby={stateText ? stateId : undefined}
        // Not `disabled`: the switch stays reachable by Tab, so its error can be heard.
        aria-disabled={disabled || undefined}
        onClick={disabled ? undefined : onPress}
        onPointerDown={() => setPressed(true)}
        onPointerUp={() => setPressed(false)}
        onPointerLeave={() => setPressed(false)}
        style={{
          ...circle(120, 1.5),
          background: colors.backgroundSecondary,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          padding: 0,
          cursor: disabled ? 'default' : 'pointer',
          opacity: pressed && !disabled ? 0.8 : 1,
          outline: 'none',
        }}
      >
        <span
          ref={ref('iconCircle')}
          style={{
            width: 80,
            height: 80,
            borderRadius: '50%',
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
          }}
        >
          <span
            ref={ref('icon')}
            style={{ display: 'flex' }}
            data-icon={connectionState === 'error' ? 'warning' : 'power-settings-new'}
          >
            <Icon size={32} />
          </span>
        </span>
      </button>
      {stateText ? (
        <span id={stateId} role="status" style={unseen}>
          {stateText}
        </span>
      ) : null}
    </div>
  );
}
