import { useEffect, useState, type ReactNode } from 'react';

const ENTER_MS = 300;
const LEAVE_MS = 150;
// A spring that settles without a visible overshoot.
const SPRING = 'cubic-bezier(0.2, 0.9, 0.3, 1.1)';

/** Fades its children in from above, and out downwards before they go. */
export function FadeDown({ show, delay = 0, children }: { show: boolean; delay?: number; children?: ReactNode }) {
  const [mounted, setMounted] = useState(show);
  useEffect(() => {
    if (show) {
      setMounted(true);
      return;
    }
    const timer = setTimeout(() => setMounted(false), LEAVE_MS);
    return () => clearTimeout(timer);
  }, [show]);
  if (!show && !mounted) return null;
  const animation = show
    ? `kalmir-fade-down-in ${ENTER_MS}ms ${SPRING} ${delay}ms both`
    : `kalmir-fade-down-out ${LEAVE_MS}ms ease-in both`;
  return (
    <div
      style={{ display: 'flex', flexDirection: 'column', animation, transition: 'transform 200ms linear' }}
      aria-hidden={show ? undefined : true}
    >
      {children}
    </div>
  );
}
