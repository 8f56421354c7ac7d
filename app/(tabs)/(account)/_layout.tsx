import { Stack } from '../../../components/router';
import { FIXED_TEXT_LANG } from '../../../locales';

// The account page, the sign-in screen and the password and e-mail screens are fixed English
// texts, in either language of the page.
const lang = FIXED_TEXT_LANG;

export default function AccountLayout() {
  return (
    <Stack
      screens={{
        index: { title: 'Account', lang },
        login: { title: 'Login', presentation: 'modal', lang },
        'reset-password': { title: 'Reset Password', presentation: 'modal', lang },
        'assign-email': { title: 'Assign Email', presentation: 'modal', lang },
        'change-password': { lang },
      }}
    />
  );
}
