import type { CSSProperties, ReactNode } from 'react';
import { Spacing } from '../theme';

export function Content({
  scroll = false,
  style,
  children,
}: {
  scroll?: boolean;
  style?: CSSProperties;
  children?: ReactNode;
}) {
  const base: CSSProperties = {
    flex: 1,
    display: 'flex',
    flexDirection: 'column',
    padding: `${Spacing.X8}px ${Spacing.X16}px`,
    minHeight: 0,
    boxSizing: 'border-box',
    ...style,
  };
  if (!scroll) return <div style={base}>{children}</div>;
  return (
    <div style={{ ...base, overflowY: 'auto', display: 'block' }} data-scroll="true">
      {children}
      <div style={{ height: Spacing.X24 }} />
    </div>
  );
}
