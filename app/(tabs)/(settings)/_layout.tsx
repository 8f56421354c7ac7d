import { Stack } from '../../../components/router';
import { FIXED_TEXT_LANG } from '../../../locales';

export default function SettingsLayout() {
  return (
    <Stack
      screens={{
        index: { title: 'Settings' },
        diagnostics: { title: 'Diagnostics', presentation: 'modal' },
        // Fixed English texts, in either language of the page.
        about: { lang: FIXED_TEXT_LANG },
        help: { lang: FIXED_TEXT_LANG },
      }}
    />
  );
}
