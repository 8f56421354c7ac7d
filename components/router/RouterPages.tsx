import type { ReactNode } from 'react';
import { router, type RouteTree } from '../../services/router';
import { FIXED_TEXT_LANG } from '../../locales';
import { Spacing, useTheme } from '../../theme';
import { fill } from './context';

function RouterPage({ title, children }: { title: string; children?: ReactNode }) {
  const { colors } = useTheme();
  return (
    <div
      lang={FIXED_TEXT_LANG}
      style={{
        ...fill,
        padding: Spacing.X16,
        gap: Spacing.X8,
        color: colors.textPrimary,
        fontFamily: 'Inter-Regular',
        overflowY: 'auto',
      }}
      data-scroll="true"
    >
      <h1 style={{ margin: 0, fontFamily: 'Inter-Bold', fontSize: 24 }}>{title}</h1>
      {children}
    </div>
  );
}

export function NotFound({ address }: { address: string }) {
  const { colors } = useTheme();
  return (
    <RouterPage title="Unmatched Route">
      <span style={{ color: colors.textSecondary }}>Page could not be found.</span>
      <code style={{ color: colors.textSecondary, userSelect: 'text' }}>{address}</code>
      <a
        href="/"
        onClick={(e) => {
          e.preventDefault();
          router.replace('/');
        }}
        style={{ color: colors.primary }}
      >
        Go back
      </a>
    </RouterPage>
  );
}

export function Sitemap({ tree }: { tree: RouteTree }) {
  const { colors } = useTheme();
  return (
    <RouterPage title="Sitemap">
      <ul
        style={{ listStyle: 'none', margin: 0, padding: 0, display: 'flex', flexDirection: 'column', gap: Spacing.X4 }}
      >
        {tree.routes.map((r) => (
          <li key={r.file}>
            <a
              href={r.path}
              onClick={(e) => {
                e.preventDefault();
                router.push(r.path);
              }}
              style={{ color: colors.primary }}
            >
              {r.path}
            </a>{' '}
            <span style={{ color: colors.textTertiary }}>{r.file}</span>
          </li>
        ))}
      </ul>
    </RouterPage>
  );
}
