import { observer } from 'mobx-react-lite';
import { useEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import { BottomSheetModalProvider } from '../components/SheetModal';
import { ToastManager } from '../components/Toast';
import { UpdateModal } from '../components/UpdateModal';
import { UpdateOverlay } from '../components/UpdateOverlay';
import { PlatformInitComponent, usePlatformInit, useTabletOrientation } from '../services/platformInit';
import { Stack } from '../components/router';
import { LocaleStore } from '../stores/LocaleStore';
import { OtaUpdateStore } from '../stores/OtaUpdateStore';
import { RootStore } from '../stores/RootStore';
import { RootStoreProvider } from '../stores/RootStoreContext';
import type { ToastStore } from '../stores/ToastStore';
import { loadFonts } from '../theme/fonts';
import { useTheme } from '../theme';

export interface RootLayoutProps {
  /** Replaced in tests; the page loads the embedded faces. */
  fontLoader?: () => Promise<void>;
  makeRoot?: (i18n: LocaleStore, update: OtaUpdateStore) => RootStore;
}

const makeMainRoot = (i18n: LocaleStore, update: OtaUpdateStore) => new RootStore('main', i18n, update);

export function RootLayout({ fontLoader = loadFonts, makeRoot = makeMainRoot }: RootLayoutProps) {
  useTabletOrientation();
  const platformReady = usePlatformInit();
  const { colors } = useTheme();
  const [fontsSettled, setFontsSettled] = useState(false);
  const [i18n, setI18n] = useState<LocaleStore | null>(null);
  const [update] = useState(() => new OtaUpdateStore());
  const [root, setRoot] = useState<RootStore | null>(null);
  // Shown from the moment the root store is made, so toasts of its start appear.
  const [toasts, setToasts] = useState<ToastStore | null>(null);
  const finished = update.isFinished;

  // Fonts, texts and the update check start together on the first render.
  useEffect(() => {
    let live = true;
    fontLoader()
      .catch((error: unknown) => console.warn('Font loading failed:', error))
      .finally(() => live && setFontsSettled(true));
    const locale = new LocaleStore();
    // Rendered at once: the root store is made in the render that follows, and as a task of
    // its own that render would wait behind the font faces being decoded.
    void locale.init().finally(() => live && flushSync(() => setI18n(locale)));
    void update.check();
    return () => {
      live = false;
    };
  }, [fontLoader, update]);

  useEffect(() => {
    if (!i18n || !finished) return;
    const store = makeRoot(i18n, update);
    setToasts(store.toast);
    let live = true;
    // Shown once the phases settle, also after a failure; the failure itself stays
    // unhandled so the error reporter sees it.
    void store.init().finally(() => live && setRoot(store));
    return () => {
      live = false;
      void store.terminate();
    };
  }, [i18n, update, finished, makeRoot]);

  const ready = platformReady && fontsSettled && i18n !== null && (update.hasSomething || root !== null);

  let content = null;
  if (ready && root) {
    content = (
      <RootStoreProvider root={root}>
        <Stack />
        <UpdateModal />
      </RootStoreProvider>
    );
  } else if (ready && i18n) {
    content = <UpdateOverlay i18n={i18n} update={update} />;
  }

  return (
    <div
      style={{ flex: 1, display: 'flex', position: 'relative', background: colors.backgroundPrimary }}
      data-testid="root-layout"
    >
      <BottomSheetModalProvider>
        <PlatformInitComponent>{content}</PlatformInitComponent>
        <ToastManager store={toasts} />
      </BottomSheetModalProvider>
    </div>
  );
}

export default observer(RootLayout);
