import { createRoot } from 'react-dom/client';
import '../theme/page.css';
import { registerCountryNames } from '../locales/countries';
import { ErrorTrackingRoot, setupErrorTracking } from './errorTracking';
import { installPageEffects } from './platformInit';
import { RouterRoot } from '../components/router';
import { routeFilesFromGlob, type RouteModule } from './router';
import { assignGlobalSettings } from './settings';
import { ThemeProvider } from '../theme';
import { TAB_ORDER } from '../app/(tabs)/_layout';

// Module set-up, before anything renders.
setupErrorTracking();
assignGlobalSettings();
installPageEffects();
registerCountryNames();

const modules = routeFilesFromGlob(
  import.meta.glob<RouteModule>(['/app/**/*.tsx', '/app/**/*.ts', '!/app/**/*.test.*'], { eager: true }),
);

const container = document.getElementById('root');
if (container) {
  container.replaceChildren();
  createRoot(container).render(
    <ErrorTrackingRoot>
      <ThemeProvider>
        <RouterRoot modules={modules} groupOrder={TAB_ORDER} />
      </ThemeProvider>
    </ErrorTrackingRoot>,
  );
}
