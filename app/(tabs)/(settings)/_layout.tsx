import { Stack } from '../../../components/router';

export default function SettingsLayout() {
  return (
    <Stack
      screens={{
        index: { title: 'Settings' },
        diagnostics: { title: 'Diagnostics', presentation: 'modal' },
        about: {},
        help: {},
      }}
    />
  );
}
