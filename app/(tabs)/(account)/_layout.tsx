import { Stack } from '../../../components/router';

export default function AccountLayout() {
  return (
    <Stack
      screens={{
        index: { title: 'Account' },
        login: { title: 'Login', presentation: 'modal' },
        'reset-password': { title: 'Reset Password', presentation: 'modal' },
        'assign-email': { title: 'Assign Email', presentation: 'modal' },
        'change-password': {},
      }}
    />
  );
}
