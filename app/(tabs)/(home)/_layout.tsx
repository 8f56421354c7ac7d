import { Stack } from '../../../services/router';

export default function HomeLayout() {
  return <Stack screens={{ index: { title: 'Home' } }} />;
}
