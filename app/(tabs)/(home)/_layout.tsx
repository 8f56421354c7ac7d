import { Stack } from '../../../components/router';

export default function HomeLayout() {
  return <Stack screens={{ index: { title: 'Home' } }} />;
}
