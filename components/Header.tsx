import type { ReactNode } from 'react';
import { MdChevronLeft } from 'react-icons/md';
import { FIXED_TEXT_LANG } from '../locales';
import { PlatformInfos } from '../services/platform';
import { router } from '../services/router';
import { IconSize, Spacing, useTheme } from '../theme';
import { ThemedButton } from './ThemedButton';
import { ThemedText } from './ThemedText';

const SAFE_AREA_TOP = 0;

export function Header({ back = true, children }: { back?: boolean; children?: ReactNode }) {
  const { colors } = useTheme();
  if (!back && !children) return null;
  // The web view has no status bar to clear, so no safe-area inset is added.
  const top = PlatformInfos.isWeb ? Spacing.X4 : Spacing.X4 + SAFE_AREA_TOP;
  // Three columns, the outer two of one width, so a title sits in the middle of the row
  // whether or not a back button stands on its left.
  return (
    <div
      style={{
        display: 'grid',
        gridTemplateColumns: `minmax(${IconSize.X11}px, 1fr) auto minmax(${IconSize.X11}px, 1fr)`,
        alignItems: 'center',
        padding: `${top}px ${Spacing.X8}px ${Spacing.X4}px`,
        background: colors.backgroundSecondary,
      }}
    >
      <div style={{ justifySelf: 'start' }}>
        {back && (
          <ThemedButton variant="text" aria-label="Go back" lang={FIXED_TEXT_LANG} onClick={() => router.back()}>
            <MdChevronLeft size={IconSize.X5} color={colors.textPrimary} />
          </ThemedButton>
        )}
      </div>
      <div style={{ textAlign: 'center', minWidth: 0 }}>{children}</div>
    </div>
  );
}

// The centred title of a settings screen's header.
export function HeaderTitle({ children }: { children: ReactNode }) {
  return (
    <ThemedText size="F18" fontFamily="bold" style={{ textAlign: 'center' }}>
      {children}
    </ThemedText>
  );
}
