import { action, makeObservable, observable } from 'mobx';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';

export class ToggleValue {
  value: boolean;

  constructor(initial: boolean) {
    this.value = initial;
    makeObservable(this, { value: observable, toggle: action, set: action, enable: action, disable: action });
  }

  toggle = () => {
    this.value = !this.value;
  };

  set = (value: boolean) => {
    this.value = value;
  };

  enable = () => {
    this.value = true;
  };

  disable = () => {
    this.value = false;
  };
}

/** An observable flag made on the first render and kept for the component's life. */
export function useToggleValue(initial = false): ToggleValue {
  const [holder] = useState(() => new ToggleValue(initial));
  return holder;
}

/**
 * A caller that runs `fn` `delay` ms after its last call, with that call's arguments.
 * It always runs the latest render's `fn`; the caller changes only with the delay.
 */
export function useDebounce<A extends unknown[]>(fn: (...args: A) => void, delay: number): (...args: A) => void {
  const latest = useRef(fn);
  latest.current = fn;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const call = useCallback(
    (...args: A) => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        timer.current = null;
        latest.current(...args);
      }, delay);
    },
    [delay],
  );
  return useMemo(() => call, [call]);
}
