import { observer } from 'mobx-react-lite';
import type { LocaleStore } from '../stores/LocaleStore';
import type { OtaUpdateStore } from '../stores/OtaUpdateStore';
import { Spacing, fontSize, useTheme } from '../theme';
import { ThemedText } from './ThemedText';

function Spinner({ color }: { color: string }) {
  return (
    <div
      role="progressbar"
      aria-busy="true"
      style={{
        width: 36,
        height: 36,
        borderRadius: '50%',
        border: `3px solid ${color}`,
        borderTopColor: 'transparent',
        animation: 'kalmir-spin 0.9s linear infinite',
      }}
    />
  );
}

export const UpdateOverlay = observer(function UpdateOverlay({
  i18n,
  update,
}: {
  i18n: LocaleStore;
  update: OtaUpdateStore;
}) {
  const { colors } = useTheme();
  const button = {
    background: colors.backgroundTertiary,
    padding: Spacing.X5,
    borderRadius: Spacing.X4,
    marginTop: Spacing.X5,
    border: 'none',
    cursor: 'pointer',
    fontSize: fontSize.F16,
    color: colors.textPrimary,
  } as const;
  const title = { fontSize: fontSize.F18, textAlign: 'center', marginBottom: Spacing.X10 } as const;
  return (
    <div
      style={{
        flex: 1,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        padding: Spacing.X10,
        background: colors.backgroundPrimary,
      }}
    >
      {update.checking || update.downloading ? (
        <>
          <ThemedText style={title}>{i18n.t(update.checking ? 'update.checking' : 'update.downloading')}</ThemedText>
          <Spinner color={colors.textPrimary} />
        </>
      ) : (
        <>
          <ThemedText style={title}>{i18n.t('update.error.title')}</ThemedText>
          <ThemedText color="textSecondary">{update.error ?? ''}</ThemedText>
          <button type="button" style={button} onClick={() => void update.check()}>
            {i18n.t('update.error.retry')}
          </button>
          <button type="button" style={button} onClick={() => update.clear()}>
            {i18n.t('update.error.continue')}
          </button>
        </>
      )}
    </div>
  );
});
