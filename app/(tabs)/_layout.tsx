import { FaRegMoneyBill1 } from 'react-icons/fa6';
import { FiSettings } from 'react-icons/fi';
import { GoHome } from 'react-icons/go';
import { Tabs, type TabSpec } from '../../components/router';

export const TAB_ORDER = ['(home)', '(account)', '(settings)'];

const tabs: TabSpec[] = [
  { name: '(home)', title: 'Home', icon: ({ color, size }) => <GoHome color={color} size={size} /> },
  { name: '(account)', title: 'Account', icon: ({ color, size }) => <FaRegMoneyBill1 color={color} size={size} /> },
  { name: '(settings)', title: 'Settings', icon: ({ color, size }) => <FiSettings color={color} size={size} /> },
];

export default function TabLayout() {
  return <Tabs tabs={tabs} />;
}
