import { createContext, useContext, useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { MdClose } from 'react-icons/md';
import { FIXED_TEXT_LANG } from '../locales';
import { Spacing, useTheme } from '../theme';
import { useModalLayer } from './modalLayer';
import { ThemedText } from './ThemedText';

const SheetHostContext = createContext<HTMLElement | null>(null);

/** The host every sheet is drawn into; the root layout mounts it once around the page. */
export function BottomSheetModalProvider({ children }: { children?: ReactNode }) {
  const [host, setHost] = useState<HTMLElement | null>(null);
  return (
    <SheetHostContext.Provider value={host}>
      {children}
      <div ref={setHost} data-testid="sheet-host" />
    </SheetHostContext.Provider>
  );
}

export type SnapPoint = number | `${number}%`;

export interface SheetModalProps {
  visible: boolean;
  onClose: () => void;
  title?: ReactNode;
  children?: ReactNode;
  snapPoints?: SnapPoint[];
  enableDynamicSizing?: boolean;
}

const DRAG_CLOSE_PX = 80;

export function SheetModal({
  visible,
  onClose,
  title,
  children,
  snapPoints = ['50%'],
  enableDynamicSizing = false,
}: SheetModalProps) {
  const host = useContext(SheetHostContext);
  const { colors } = useTheme();
  const [drag, setDrag] = useState(0);
  const dragStart = useRef<number | null>(null);
  const dialog = useRef<HTMLDivElement>(null);
  const titleId = useId();

  // The platform's back action (Escape here) closes an open sheet; Tab stays inside it and
  // the page below is inert.
  useModalLayer(visible && !!host, onClose, dialog);

  useEffect(() => {
    if (!visible) setDrag(0);
  }, [visible]);

  if (!visible) return null;
  if (!host) {
    console.warn('SheetModal needs the BottomSheetModalProvider of the root layout.');
    return null;
  }

  const snap = snapPoints[0] ?? '50%';
  const height = enableDynamicSizing ? undefined : typeof snap === 'number' ? `${snap}px` : snap;

  const sheet = (
    <div style={{ position: 'fixed', inset: 0, zIndex: 1000 }} data-testid="sheet-modal" data-modal-layer>
      <div
        data-testid="sheet-backdrop"
        onClick={() => onClose()}
        style={{ position: 'absolute', inset: 0, background: '#000000', opacity: 0.5 }}
      />
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby={title ? titleId : undefined}
        tabIndex={-1}
        data-snap-point={enableDynamicSizing ? 'dynamic' : String(snap)}
        style={{
          position: 'absolute',
          left: 0,
          right: 0,
          bottom: 0,
          height,
          maxHeight: '100%',
          display: 'flex',
          flexDirection: 'column',
          background: colors.backgroundPrimary,
          borderTopLeftRadius: 15,
          borderTopRightRadius: 15,
          transform: `translateY(${drag}px)`,
          animation: 'kalmir-sheet-in 200ms ease-out',
        }}
      >
        <div
          onPointerDown={(e) => {
            dragStart.current = e.clientY;
            (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
          }}
          onPointerMove={(e) => {
            if (dragStart.current !== null) setDrag(Math.max(0, e.clientY - dragStart.current));
          }}
          onPointerUp={(e) => {
            const moved = dragStart.current === null ? 0 : e.clientY - dragStart.current;
            dragStart.current = null;
            setDrag(0);
            if (moved > DRAG_CLOSE_PX) onClose();
          }}
          style={{
            display: 'flex',
            justifyContent: 'center',
            padding: `${Spacing.X4}px 0`,
            cursor: 'grab',
            touchAction: 'none',
          }}
        >
          <div style={{ width: 40, height: 4, borderRadius: 2, background: colors.textTertiary }} />
        </div>
        <div
          style={{
            display: 'flex',
            flexDirection: 'row',
            justifyContent: 'space-between',
            alignItems: 'center',
            padding: `0 ${Spacing.X8}px ${Spacing.X6}px`,
            borderBottom: `1px solid ${colors.backgroundTertiary}`,
          }}
        >
          <ThemedText size="F20" fontFamily="bold" id={titleId}>
            {title}
          </ThemedText>
          <button
            type="button"
            aria-label="Close modal"
            lang={FIXED_TEXT_LANG}
            data-focus-ring="inset"
            onClick={() => onClose()}
            style={{
              minWidth: 64,
              minHeight: 64,
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
              background: 'transparent',
              border: 'none',
              cursor: 'pointer',
              // 44 x 44 with a touch area 10 beyond each edge, and a right margin of -10.
              padding: 10,
              margin: '-10px -20px -10px -10px',
            }}
          >
            <MdClose size={24} color={colors.textPrimary} />
          </button>
        </div>
        <div
          style={{ overflowY: 'auto', padding: `0 ${Spacing.X8}px`, flex: enableDynamicSizing ? undefined : 1 }}
          data-scroll="true"
        >
          {children}
        </div>
      </div>
    </div>
  );
  return createPortal(sheet, host);
}
