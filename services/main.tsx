import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import '../theme/page.css';
import { registerCountryNames } from '../locales/countries';
import { ErrorTrackingRoot, setupErrorTracking } from './errorTracking';
import { installPageEffects } from './platformInit';
import { lazyRouteModules, RouterRoot } from '../components/router';
import { routeFilesFromGlob, type RouteModule } from './router';
import { assignGlobalSettings, errorTrackingDsn } from './settings';
import { ThemeProvider } from '../theme';
import { TAB_ORDER } from '../app/(tabs)/_layout';

// Module set-up, before anything renders.
if (errorTrackingDsn) await setupErrorTracking(errorTrackingDsn);
assignGlobalSettings();
installPageEffects();
registerCountryNames();

// The layouts above the tabs and the first tab come with this script; the other tabs'
// files load when one of their screens is first shown.
const modules: Record<string, RouteModule> = {
  ...lazyRouteModules(
    routeFilesFromGlob(
      import.meta.glob<RouteModule>([
        '/app/**/*.{ts,tsx}',
        '!/app/*.{ts,tsx}',
        '!/app/\\(tabs\\)/*.{ts,tsx}',
        '!/app/\\(tabs\\)/\\(home\\)/**',
        '!/app/**/*.test.*',
      ]),
    ),
  ),
  ...routeFilesFromGlob(
    import.meta.glob<RouteModule>(
      [
        '/app/*.{ts,tsx}',
        '/app/\\(tabs\\)/*.{ts,tsx}',
        '/app/\\(tabs\\)/\\(home\\)/**/*.{ts,tsx}',
        '!/app/**/*.test.*',
      ],
      { eager: true },
    ),
  ),
};

const container = document.getElementById('root');
if (container) {
  container.replaceChildren();
  const root = createRoot(container);
  // The first render at once, not as a task of its own: that task waited behind the
  // document's own start-up work, and the layout's start (fonts, texts) with it.
  flushSync(() =>
    root.render(
      <ErrorTrackingRoot>
        <ThemeProvider>
          <RouterRoot modules={modules} groupOrder={TAB_ORDER} />
        </ThemeProvider>
      </ErrorTrackingRoot>,
    ),
  );
}
