import { observer } from 'mobx-react-lite';
import { useId, useRef, type CSSProperties } from 'react';
import { MdClose, MdDownload, MdInfoOutline, MdRefresh } from 'react-icons/md';
import { DesktopUpdateStore } from '../stores/DesktopUpdateStore';
import { useRootStore } from '../stores/RootStoreContext';
import { IconSize, Spacing, useTheme } from '../theme';
import { useModalLayer } from './modalLayer';
import { ThemedButton } from './ThemedButton';
import { ThemedText } from './ThemedText';

/** The program-update store when the page runs inside the program, else null. */
export function useVeltoUpdate(): DesktopUpdateStore | null {
  const { veltoUpdate } = useRootStore();
  return veltoUpdate instanceof DesktopUpdateStore ? veltoUpdate : null;
}

export function Spinner({ color, size = 18 }: { color: string; size?: number }) {
  return (
    <span
      role="progressbar"
      aria-busy="true"
      style={{
        display: 'inline-block',
        width: size,
        height: size,
        boxSizing: 'border-box',
        borderRadius: '50%',
        border: `2px solid ${color}`,
        borderTopColor: 'transparent',
        animation: 'kalmir-spin 0.9s linear infinite',
      }}
    />
  );
}

export const UpdateModal = observer(function UpdateModal() {
  const store = useVeltoUpdate();
  const { i18n } = useRootStore();
  const { colors } = useTheme();
  const available = store?.available ?? false;

  const dismissable = !!store && !store.mandatory && !store.downloading && !store.installing;
  const close = () => {
    if (store && dismissable) store.dismiss();
  };

  const dialog = useRef<HTMLDivElement>(null);
  const titleId = useId();
  // The platform's close request (Escape here); Tab stays in the dialog while it shows and
  // the page below is inert.
  useModalLayer(!!store && available, close, dialog);

  if (!store || !available) return null;
  const { mandatory, downloading, installing, error } = store;
  const busy = downloading || installing;

  const layer: CSSProperties = mandatory
    ? {
        position: 'fixed',
        inset: 0,
        zIndex: 2000,
        background: colors.backgroundPrimary,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        animation: 'kalmir-fade-in 250ms ease-out',
      }
    : { position: 'fixed', inset: 0, zIndex: 2000 };
  const content: CSSProperties = mandatory
    ? {
        width: '100%',
        maxWidth: 500,
        maxHeight: '80%',
        overflowY: 'auto',
        padding: Spacing.X10,
        boxSizing: 'border-box',
      }
    : {
        position: 'absolute',
        left: 0,
        right: 0,
        bottom: 0,
        maxHeight: '90%',
        overflowY: 'auto',
        boxSizing: 'border-box',
        padding: Spacing.X10,
        background: colors.backgroundPrimary,
        borderTopLeftRadius: 15,
        borderTopRightRadius: 15,
        animation: 'kalmir-sheet-in 250ms ease-out',
      };

  const labelKey = installing
    ? 'veltoUpdate.installing'
    : downloading
      ? 'veltoUpdate.downloading'
      : 'veltoUpdate.download';
  const titleKey = mandatory ? 'veltoUpdate.mandatoryTitle' : 'veltoUpdate.title';
  // Each text is marked English where the table in use lacks it, and so is the dialog, which
  // the web engine tells with its title's language. The release notes and an error message
  // come from the update server and the updater; they take the dialog's.
  const langOf = i18n.fallbackLang;

  return (
    <div style={layer} data-testid="update-modal" data-mandatory={mandatory ? 'true' : 'false'} data-modal-layer>
      {!mandatory && (
        <div
          data-testid="update-backdrop"
          onClick={close}
          style={{ position: 'absolute', inset: 0, background: '#000000', opacity: 0.5 }}
        />
      )}
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        lang={langOf(titleKey)}
        tabIndex={-1}
        style={content}
      >
        <div
          style={{
            position: 'relative',
            display: 'flex',
            justifyContent: 'center',
            alignItems: 'center',
            minHeight: IconSize.X11,
          }}
        >
          <ThemedText size="F20" fontFamily="bold" style={{ textAlign: 'center' }} id={titleId} lang={langOf(titleKey)}>
            {i18n.t(titleKey)}
          </ThemedText>
          {dismissable && (
            <ThemedButton
              variant="text"
              aria-label={i18n.t('common.close')}
              lang={langOf('common.close')}
              onClick={close}
              style={{ position: 'absolute', right: 0 }}
            >
              <MdClose size={IconSize.X6} color={colors.textPrimary} />
            </ThemedButton>
          )}
        </div>
        <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', margin: `${Spacing.X10}px 0` }}>
          <ThemedText color="textSecondary" lang={langOf('apkUpdate.newVersion')}>
            {i18n.t('apkUpdate.newVersion')}
          </ThemedText>
          <ThemedText size="F28" fontFamily="bold" style={{ color: colors.primary }} data-testid="update-version">
            v{store.version}
          </ThemedText>
        </div>
        {store.body ? (
          <div
            style={{
              maxHeight: 200,
              overflowY: 'auto',
              background: colors.backgroundSecondary,
              borderRadius: Spacing.X4,
              padding: Spacing.X6,
              marginBottom: Spacing.X8,
            }}
          >
            <ThemedText
              fontFamily="semiBold"
              style={{ display: 'block', marginBottom: Spacing.X4 }}
              lang={langOf('apkUpdate.releaseNotes')}
            >
              {i18n.t('apkUpdate.releaseNotes')}
            </ThemedText>
            <ThemedText color="textSecondary" style={{ whiteSpace: 'pre-wrap' }}>
              {store.body}
            </ThemedText>
          </div>
        ) : null}
        {error ? (
          <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', marginBottom: Spacing.X8 }}>
            <ThemedText color="textError" style={{ textAlign: 'center' }} data-testid="update-error">
              {error}
            </ThemedText>
            <ThemedButton
              variant="text"
              onClick={() => void store.startUpdate()}
              style={{ marginTop: Spacing.X4, gap: Spacing.X4 }}
            >
              <MdRefresh size={IconSize.X5} color={colors.primary} />
              <ThemedText style={{ color: colors.primary }} lang={langOf('apkUpdate.retry')}>
                {i18n.t('apkUpdate.retry')}
              </ThemedText>
            </ThemedButton>
          </div>
        ) : (
          <ThemedButton
            data-testid="update-start"
            disabled={busy}
            onClick={() => void store.startUpdate()}
            style={{ width: '100%', gap: Spacing.X4 }}
          >
            {busy ? (
              <Spinner color={colors.textOnPrimary} />
            ) : (
              <MdDownload size={IconSize.X5} color={colors.textOnPrimary} />
            )}
            <span lang={langOf(labelKey)}>{i18n.t(labelKey, { progress: store.downloadProgress })}</span>
          </ThemedButton>
        )}
        {!mandatory && !installing && (
          <ThemedButton variant="text" onClick={close} style={{ width: '100%', marginTop: Spacing.X4 }}>
            <ThemedText color="textSecondary" lang={langOf('apkUpdate.later')}>
              {i18n.t('apkUpdate.later')}
            </ThemedText>
          </ThemedButton>
        )}
        {mandatory && (
          <div
            style={{
              display: 'flex',
              flexDirection: 'row',
              gap: Spacing.X4,
              marginTop: Spacing.X8,
              alignItems: 'flex-start',
            }}
          >
            <MdInfoOutline size={IconSize.X5} color={colors.textSecondary} style={{ flexShrink: 0 }} />
            <ThemedText
              color="textSecondary"
              style={{ fontStyle: 'italic' }}
              lang={langOf('veltoUpdate.mandatoryMessage')}
            >
              {i18n.t('veltoUpdate.mandatoryMessage')}
            </ThemedText>
          </div>
        )}
      </div>
    </div>
  );
});
