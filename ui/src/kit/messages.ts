// The kit's message tables. Every text a kit component shows by itself comes from here.

export type Locale = 'zh-CN' | 'en-US';

const zhCN = {
  'common.close': '关闭',
  'common.clear': '清除',
  'button.status.loading': '正在处理',
  'button.status.success': '已完成',
  'button.status.error': '操作失败',
  'input.showPassword': '显示密码',
  'searchInput.placeholder': '搜索…',
  'code.label': '代码',
  'code.copy': '复制代码',
  'code.copied': '已复制',
  'code.copyFailed': '复制失败',
  'table.label': '表格',
  'table.empty': '暂无数据',
  'toast.label': '通知',
  'confirm.confirm': '确定',
  'confirm.cancel': '取消',
  'calendar.prevMonth': '上个月',
  'calendar.nextMonth': '下个月',
  'calendar.todaySuffix': '，今天',
  'datePicker.placeholder': '年-月-日',
  'datePicker.dialog': '选择日期',
  'datePicker.open': '打开日历',
  'combobox.loading': '加载中…',
  'combobox.empty': '没有匹配的选项',
  'combobox.listbox': '选项',
} as const;

export type MessageKey = keyof typeof zhCN;
export type Messages = Record<MessageKey, string>;

const enUS: Messages = {
  'common.close': 'Close',
  'common.clear': 'Clear',
  'button.status.loading': 'Working',
  'button.status.success': 'Done',
  'button.status.error': 'Failed',
  'input.showPassword': 'Show password',
  'searchInput.placeholder': 'Search…',
  'code.label': 'Code',
  'code.copy': 'Copy code',
  'code.copied': 'Copied',
  'code.copyFailed': 'Copy failed',
  'table.label': 'Table',
  'table.empty': 'No data',
  'toast.label': 'Notifications',
  'confirm.confirm': 'OK',
  'confirm.cancel': 'Cancel',
  'calendar.prevMonth': 'Previous month',
  'calendar.nextMonth': 'Next month',
  'calendar.todaySuffix': ', today',
  'datePicker.placeholder': 'YYYY-MM-DD',
  'datePicker.dialog': 'Choose date',
  'datePicker.open': 'Open calendar',
  'combobox.loading': 'Loading…',
  'combobox.empty': 'No matching options',
  'combobox.listbox': 'Options',
};

export const MESSAGES: Record<Locale, Messages> = { 'zh-CN': zhCN, 'en-US': enUS };

export function isLocale(value: unknown): value is Locale {
  return value === 'zh-CN' || value === 'en-US';
}

/** The browser's first non-empty preferred language: any Chinese picks zh-CN, everything else en-US. */
export function localeFromLanguages(languages: readonly string[]): Locale {
  const first = languages.find((language) => language.trim() !== '') ?? '';
  const lower = first.toLowerCase();
  return lower === 'zh' || lower.startsWith('zh-') ? 'zh-CN' : 'en-US';
}
