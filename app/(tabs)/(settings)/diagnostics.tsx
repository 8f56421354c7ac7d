import { observer } from 'mobx-react-lite';
import { useCallback, useEffect, useId, useMemo, useRef, useState } from 'react';
import { Content } from '../../../components/Content';
import { Header, HeaderTitle } from '../../../components/Header';
import { ThemedButton } from '../../../components/ThemedButton';
import { ThemedText } from '../../../components/ThemedText';
import { Spinner } from '../../../components/UpdateModal';
import {
  DAEMON_LOG_COUNT,
  LOG_FILTERS,
  REFRESH_MS,
  copyText,
  filterLogs,
  getDaemonLogs,
  listTime,
  mergeLogs,
  messageText,
  redactMetadata,
  writeClipboard,
  type LogFilter,
} from '../../../services/diagnostics';
import { FIXED_TEXT_LANG } from '../../../locales';
import type { LogRecord } from '../../../stores/LogStore';
import { useRootStore } from '../../../stores/RootStoreContext';
import { Spacing, useTheme, type ColorRole } from '../../../theme';

const LEVEL_COLOR: Partial<Record<string, ColorRole>> = { error: 'textError', warn: 'textWarning' };

export const DiagnosticsScreen = observer(function DiagnosticsScreen() {
  const root = useRootStore();
  const { i18n } = root;
  const { colors } = useTheme();
  const [metadata, setMetadata] = useState<unknown>(null);
  const [entries, setEntries] = useState<LogRecord[]>([]);
  const [loading, setLoading] = useState(false);
  const [filter, setFilter] = useState<LogFilter>('all');
  const live = useRef(true);
  const dataHeading = useId();
  void i18n.currentLanguage;

  const refresh = useCallback(async () => {
    const app = root.log.getLogs();
    const daemon = await getDaemonLogs(DAEMON_LOG_COUNT);
    if (live.current) setEntries(mergeLogs(app, daemon));
  }, [root]);

  const manualRefresh = useCallback(async () => {
    setLoading(true);
    try {
      await refresh();
    } finally {
      if (live.current) setLoading(false);
    }
  }, [refresh]);

  useEffect(() => {
    live.current = true;
    root
      .getMetadata()
      .then((meta) => live.current && setMetadata(redactMetadata(meta)))
      .catch((error: unknown) => console.warn('Failed to read the diagnostic data:', error));
    void manualRefresh();
    const timer = setInterval(() => void refresh(), REFRESH_MS);
    return () => {
      live.current = false;
      clearInterval(timer);
    };
  }, [root, refresh, manualRefresh]);

  const visible = useMemo(() => filterLogs(entries, filter), [entries, filter]);
  const metadataText = JSON.stringify(metadata, null, 2);

  const copy = async (value: string) => {
    try {
      await writeClipboard(value);
      root.toast.success(i18n.t('diagnostics.dataCopied'));
    } catch (error) {
      console.warn('Copy failed:', error);
    }
  };

  const box = {
    background: colors.backgroundSecondary,
    borderRadius: Spacing.X6,
    padding: Spacing.X6,
    marginTop: Spacing.X8,
    boxSizing: 'border-box',
  } as const;
  const mono = { fontFamily: 'SpaceMono, monospace', fontSize: 11 } as const;

  return (
    <>
      <Header back={true}>
        <HeaderTitle>{i18n.t('diagnostics.title')}</HeaderTitle>
      </Header>
      <Content scroll style={{ userSelect: 'none' }}>
        {/* The filters' labels, "Refresh", "Copy" and the data box's heading are fixed English
            texts, and so is the box's name; the log lines, written by the page and the daemon,
            are left as they are. */}
        <div
          role="group"
          aria-label="Filter"
          lang={FIXED_TEXT_LANG}
          style={{ display: 'flex', flexDirection: 'row', gap: Spacing.X2 }}
        >
          {LOG_FILTERS.map((f) => (
            <button
              key={f.key}
              type="button"
              aria-pressed={filter === f.key}
              data-testid={`filter-${f.key}`}
              onClick={() => setFilter(f.key)}
              style={{
                flex: 1,
                padding: `${Spacing.X4}px 0`,
                border: 'none',
                borderRadius: Spacing.X4,
                cursor: 'pointer',
                background: filter === f.key ? colors.backgroundTertiary : 'transparent',
                fontFamily: filter === f.key ? 'Inter-Bold' : 'Inter-Regular',
                color: colors.textPrimary,
              }}
            >
              {f.label}
            </button>
          ))}
        </div>
        <div style={{ ...box, height: 400, display: 'flex', flexDirection: 'column' }}>
          <div
            style={{
              display: 'flex',
              flexDirection: 'row',
              alignItems: 'center',
              gap: Spacing.X4,
              marginBottom: Spacing.X4,
            }}
          >
            <ThemedText
              fontFamily="semiBold"
              style={{ flex: 1 }}
              data-testid="logs-heading"
              // A heading of its own, so the engine tells its language apart from the screen's.
              role="heading"
              aria-level={2}
              lang={i18n.fallbackLang('diagnostics.logs')}
            >
              {i18n.t('diagnostics.logs')} ({visible.length})
            </ThemedText>
            <ThemedButton
              variant="secondary"
              lang={FIXED_TEXT_LANG}
              disabled={loading}
              onClick={() => void manualRefresh()}
              style={{
                padding: `${Spacing.X2}px ${Spacing.X6}px`,
                minHeight: 32,
                background: colors.backgroundTertiary,
              }}
            >
              {loading ? <Spinner color={colors.primary} size={14} /> : 'Refresh'}
            </ThemedButton>
            <ThemedButton
              variant="secondary"
              lang={FIXED_TEXT_LANG}
              data-testid="logs-copy"
              onClick={() => void copy(copyText(visible))}
              style={{
                padding: `${Spacing.X2}px ${Spacing.X6}px`,
                minHeight: 32,
                background: colors.backgroundTertiary,
              }}
            >
              Copy
            </ThemedButton>
          </div>
          {/* Drawn bottom-up: the newest line sits at the bottom and the view starts there. */}
          <div
            data-testid="log-list"
            data-scroll="true"
            style={{ flex: 1, overflowY: 'auto', display: 'flex', flexDirection: 'column-reverse' }}
          >
            {visible.length === 0 ? (
              <ThemedText color="textSecondary" style={{ margin: 'auto' }} lang={FIXED_TEXT_LANG}>
                {loading ? 'Loading...' : 'No logs available'}
              </ThemedText>
            ) : (
              [...visible].reverse().map((e, i) => (
                <div
                  key={`${e.timestamp}-${i}`}
                  data-source={e.source}
                  style={{
                    ...mono,
                    padding: `${Spacing.X1}px 0`,
                    borderBottom: `1px solid ${colors.backgroundTertiary}`,
                  }}
                >
                  <div
                    style={{
                      display: 'flex',
                      flexDirection: 'row',
                      gap: Spacing.X3,
                      color: colors.textSecondary,
                      whiteSpace: 'nowrap',
                    }}
                  >
                    <span>{listTime(e.timestamp)}</span>
                    <span>{e.source}</span>
                    <span style={{ color: colors[LEVEL_COLOR[e.level] ?? 'textSecondary'] }}>
                      {e.level.toUpperCase()}
                    </span>
                    <span style={{ overflow: 'hidden', textOverflow: 'ellipsis' }}>{e.tag}</span>
                  </div>
                  <div style={{ color: colors.textPrimary, wordBreak: 'break-word' }}>{messageText(e)}</div>
                </div>
              ))
            )}
          </div>
        </div>
        <div style={{ ...box, height: 200, display: 'flex', flexDirection: 'column' }}>
          <ThemedText
            fontFamily="semiBold"
            style={{ marginBottom: Spacing.X4 }}
            id={dataHeading}
            role="heading"
            aria-level={2}
            lang={FIXED_TEXT_LANG}
          >
            Diagnostic data
          </ThemedText>
          {/* In the Tab order: the arrows scroll it, Enter or Space copies it, as a click does. */}
          <pre
            data-testid="diagnostic-data"
            data-scroll="true"
            role="button"
            tabIndex={0}
            aria-labelledby={dataHeading}
            lang={FIXED_TEXT_LANG}
            data-focus-ring="inset"
            onClick={() => void copy(metadataText)}
            onKeyDown={(e) => {
              if (e.key !== 'Enter' && e.key !== ' ') return;
              e.preventDefault();
              void copy(metadataText);
            }}
            style={{
              ...mono,
              flex: 1,
              overflow: 'auto',
              margin: 0,
              userSelect: 'text',
              cursor: 'pointer',
              color: colors.textPrimary,
              whiteSpace: 'pre',
            }}
          >
            {metadataText}
          </pre>
        </div>
      </Content>
    </>
  );
});

export default DiagnosticsScreen;
