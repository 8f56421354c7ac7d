import type { ReactNode } from 'react';
import { MdCheck } from 'react-icons/md';
import { FIXED_TEXT_LANG } from '../locales';
import { IconSize, Spacing, useTheme } from '../theme';
import { SheetModal, type SnapPoint } from './SheetModal';
import { ThemedText } from './ThemedText';

export interface Option<K extends string = string> {
  key: K;
  label: string;
  /** The label's language where it is not the page's; the row, which it names, takes it. */
  lang?: string;
}

const ROW_HEIGHT = 57;
const CHROME_HEIGHT = 100;

/** Pixels for short lists (up to five rows fit), otherwise three quarters of the window. */
export function optionSheetSnapPoint(count: number): SnapPoint {
  const px = ROW_HEIGHT * count + CHROME_HEIGHT;
  return px < 400 ? px : '75%';
}

export interface OptionSheetProps<K extends string> {
  options: Option<K>[];
  selectedKey?: K | null;
  onSelect: (key: K) => void;
  onClose: () => void;
  visible: boolean;
  title?: ReactNode;
}

export function OptionSheet<K extends string>({
  options,
  selectedKey,
  onSelect,
  onClose,
  visible,
  title,
}: OptionSheetProps<K>) {
  const { colors } = useTheme();
  const choose = (key: K) => {
    onSelect(key);
    onClose();
  };
  return (
    <SheetModal visible={visible} onClose={onClose} title={title} snapPoints={[optionSheetSnapPoint(options.length)]}>
      {options.map((option) => {
        const selected = option.key === selectedKey;
        return (
          <div
            key={option.key}
            role="button"
            tabIndex={0}
            lang={option.lang}
            aria-selected={selected}
            data-autofocus={selected || undefined}
            data-focus-ring="inset"
            onClick={() => choose(option.key)}
            onKeyDown={(e) => {
              if (e.key !== 'Enter' && e.key !== ' ') return;
              e.preventDefault();
              choose(option.key);
            }}
            style={{
              display: 'flex',
              flexDirection: 'row',
              justifyContent: 'space-between',
              alignItems: 'center',
              padding: `${Spacing.X8}px ${Spacing.X4}px`,
              borderBottom: `1px solid ${colors.backgroundTertiary}`,
              background: selected ? colors.backgroundSecondary : undefined,
              cursor: 'pointer',
            }}
          >
            <ThemedText size="F16">{option.label}</ThemedText>
            {selected && (
              <MdCheck size={IconSize.X6} color={colors.textPrimary} aria-label="Selected" lang={FIXED_TEXT_LANG} />
            )}
          </div>
        );
      })}
    </SheetModal>
  );
}
