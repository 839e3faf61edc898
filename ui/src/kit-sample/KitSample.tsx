import { useState } from 'react';
import {
  Alert,
  Badge,
  Button,
  Checkbox,
  Code,
  CodeBlock,
  Combobox,
  confirm,
  ConfirmHost,
  ContextMenu,
  DatePicker,
  Dialog,
  Divider,
  EmptyState,
  Field,
  Heading,
  Icon,
  Inline,
  ListGroup,
  ListRow,
  Menu,
  MenuCheckboxItem,
  MenuHeading,
  MenuItem,
  MenuRadioGroup,
  MenuRadioItem,
  MenuSeparator,
  NumberRoll,
  Popover,
  ProgressBar,
  SearchInput,
  SegmentedControl,
  Stack,
  SubMenu,
  Switch,
  Table,
  Text,
  Textarea,
  TextInput,
  toast,
  Toaster,
  Tooltip,
} from '../kit';
import { formatMoney, formatPercent, formatScaledPrice, toneClass } from '../lib/format';
import { checkTradeShares, resolveSymbolInput } from '../lib/symbol';
import { useTheme } from '../theme/ThemeProvider';
import './kit-sample.css';

const holdings = [
  { symbol: '600519.SH', name: '贵州茅台', shares: 200, last: 168_850, change: 125 },
  { symbol: '000001.SZ', name: '平安银行', shares: 3000, last: 1_123, change: -87 },
  { symbol: '510300.SH', name: '沪深300ETF', shares: 10_000, last: 3_912, change: 0 },
];

const securities = holdings.map((row) => ({ value: row.symbol, label: row.name, meta: row.symbol }));

export function KitSample() {
  const { resolvedTheme, setTheme } = useTheme();
  const [dialog, setDialog] = useState(false);
  const [price, setPrice] = useState(999);
  const [shares, setShares] = useState('150');
  const [period, setPeriod] = useState('1d');
  const sharesCheck = checkTradeShares(resolveSymbolInput('600519')!, 'reduce', Number(shares), 300);

  return (
    <div className="sv-sample">
      <header className="sv-sample__head">
        <Heading level={2}>组件样例</Heading>
        <Inline gap={2}>
          <Text variant="caption" tone="neutral">
            当前主题：{resolvedTheme === 'dark' ? '深色' : '浅色'}
          </Text>
          <SegmentedControl
            size="sm"
            aria-label="主题"
            value={resolvedTheme}
            onChange={(value) => setTheme(value)}
            options={[
              { value: 'light', label: '浅色' },
              { value: 'dark', label: '深色' },
            ]}
          />
        </Inline>
      </header>

      <div className="sv-sample__grid">
        <section className="nx-shell-card" aria-label="按钮">
          <Stack gap={3}>
            <Text variant="label">按钮</Text>
            <Inline gap={2}>
              <Button>默认</Button>
              <Button variant="primary">主要</Button>
              <Button variant="accent" leading={<Icon name="sparkle" />}>
                Pellion点评
              </Button>
              <Button variant="ghost">幽灵</Button>
              <Button variant="outline">描边</Button>
              <Button variant="danger">删除</Button>
            </Inline>
            <Inline gap={2}>
              <Button size="sm" loading>
                正在同步
              </Button>
              <Button size="sm" success={true}>
                已保存
              </Button>
              <Button size="sm" disabled>
                不可用
              </Button>
              <Tooltip content="系统设置与更新|Ctrl+,">
                <Button size="sm" iconOnly aria-label="设置" data-testid="tip-target">
                  <Icon name="settings" />
                </Button>
              </Tooltip>
              <Button size="sm" onClick={() => setDialog(true)} data-testid="open-dialog">
                打开对话框
              </Button>
              <Button
                size="sm"
                variant="danger"
                onClick={() => confirm({ title: '删除成交流水？', description: '删除后账本将重新计算持仓。', tone: 'danger', confirmText: '删除' })}
              >
                确认删除
              </Button>
              <Button size="sm" onClick={() => toast.success('已保存交易计划')} data-testid="raise-toast">
                弹出通知
              </Button>
            </Inline>
          </Stack>
        </section>

        <section className="nx-shell-card" aria-label="输入">
          <Stack gap={3}>
            <Text variant="label">输入</Text>
            <SearchInput size="sm" placeholder="搜索代码 / 名称 / 拼音首字母" aria-label="搜索" />
            <Field label="成交价格" hint="精确到分" required>
              <TextInput size="sm" defaultValue="12.34" suffix={<Button size="sm" variant="ghost">填现价</Button>} />
            </Field>
            <Field label="减仓股数" error={sharesCheck.error}>
              <TextInput size="sm" value={shares} onChange={setShares} inputMode="numeric" />
            </Field>
            <Field label="证券">
              <Combobox aria-label="证券" options={securities} icon="search" clearable placeholder="输入代码或名称" />
            </Field>
            <Field label="成交日期">
              <DatePicker placeholder="YYYY-MM-DD" defaultValue={new Date(2026, 11, 25)} today={new Date(2026, 11, 27)} />
            </Field>
            <Textarea minRows={2} maxRows={4} placeholder="写下这笔交易的理由…" aria-label="理由" />
          </Stack>
        </section>

        <section className="nx-shell-card" aria-label="选择">
          <Stack gap={3}>
            <Text variant="label">选择</Text>
            <SegmentedControl
              block
              aria-label="周期"
              value={period}
              onChange={setPeriod}
              options={[
                { value: '1w', label: '周线' },
                { value: '1d', label: '日线' },
                { value: '30m', label: '30分' },
                { value: '5m', label: '5分' },
              ]}
            />
            <Inline gap={4}>
              <Checkbox defaultChecked>沪市主板</Checkbox>
              <Checkbox>创业板</Checkbox>
              <Checkbox indeterminate>科创板</Checkbox>
            </Inline>
            <ListGroup compact>
              <ListRow label="系统桌面通知" description="新的提醒弹出桌面通知">
                <Switch size="sm" defaultChecked aria-label="系统桌面通知" />
              </ListRow>
              <ListRow label="自动Pellion点评" description="触发提醒时自动生成点评">
                <Switch size="sm" aria-label="自动点评" />
              </ListRow>
            </ListGroup>
            <Inline gap={2}>
              <Menu trigger={<Button size="sm" trailing={<Icon name="chevron-down" />}>主图均线</Button>} aria-label="均线">
                <MenuHeading>主图均线（本机记忆）</MenuHeading>
                <MenuCheckboxItem defaultChecked>MA5</MenuCheckboxItem>
                <MenuCheckboxItem defaultChecked>MA10</MenuCheckboxItem>
                <MenuCheckboxItem>MA20</MenuCheckboxItem>
                <MenuSeparator />
                <MenuCheckboxItem>BOLL 布林带</MenuCheckboxItem>
              </Menu>
              <ContextMenu
                aria-label="工作台快捷操作菜单"
                menu={
                  <>
                    <MenuItem icon="star">加入自选</MenuItem>
                    <SubMenu label="切换 K 线周期" icon={<Icon name="clock" size={17} />}>
                      <MenuRadioGroup defaultValue="1d">
                        <MenuRadioItem value="1w">周线</MenuRadioItem>
                        <MenuRadioItem value="1d">日线</MenuRadioItem>
                        <MenuRadioItem value="30m">30 分钟</MenuRadioItem>
                      </MenuRadioGroup>
                    </SubMenu>
                    <MenuSeparator />
                    <MenuItem icon="trash" tone="danger">
                      移出自选
                    </MenuItem>
                  </>
                }
              >
                <div className="sv-sample__ctx" data-testid="ctx-area">
                  右键这里
                </div>
              </ContextMenu>
              <Popover trigger={<Button size="sm">仓位卡片</Button>} placement="bottom-start" aria-label="仓位卡片">
                <Stack gap={2}>
                  <Text variant="caption" tone="neutral">
                    可卖 300 股
                  </Text>
                  <TextInput size="sm" aria-label="股数" defaultValue="100" />
                </Stack>
              </Popover>
            </Inline>
          </Stack>
        </section>

        <section className="nx-shell-card sv-sample__wide" aria-label="展示">
          <Stack gap={3}>
            <Inline justify="between">
              <Text variant="label">持仓</Text>
              <Inline gap={2}>
                <Badge tone="danger">买入</Badge>
                <Badge tone="success">卖出</Badge>
                <Badge tone="accent" dot>
                  有效
                </Badge>
                <Badge tone="warning" ping>
                  未设止损
                </Badge>
                <Badge variant="ink">已建档案</Badge>
              </Inline>
            </Inline>
            <Table
              label="持仓"
              rowKey="symbol"
              data={holdings}
              columns={[
                { key: 'name', header: '名称' },
                { key: 'symbol', header: '代码' },
                { key: 'shares', header: '股数', numeric: true, render: (row) => <span className="sv-num">{row.shares.toLocaleString('en-US')}</span> },
                { key: 'last', header: '现价', numeric: true, render: (row) => <span className="sv-num">{formatScaledPrice(row.last, row.symbol.startsWith('51') ? 1000 : 100)}</span> },
                { key: 'change', header: '涨跌幅', numeric: true, render: (row) => <span className={`sv-num ${toneClass(row.change)}`}>{formatPercent(row.change, true)}</span> },
              ]}
            />
            <Inline gap={4} align="center">
              <Text variant="caption" tone="neutral">
                最新价
              </Text>
              <span className="sv-num sv-sample__price">
                <NumberRoll value={formatScaledPrice(price)} />
              </span>
              <Button size="sm" onClick={() => setPrice((p) => (p === 999 ? 1001 : 999))}>
                跳动
              </Button>
              <Text variant="caption" tone="subtle">
                账户总值 <span className="sv-num">{formatMoney(123456789)}</span>
              </Text>
            </Inline>
            <ProgressBar value={62} label="软件更新下载安装进度" size="sm" noDoneState />
            <ProgressBar label="正在同步" size="sm" />
          </Stack>
        </section>

        <section className="nx-shell-card" aria-label="提示">
          <Stack gap={3}>
            <Alert tone="warning" title="完整覆盖提示">
              替换模式会移除导入表里没有的持仓。
            </Alert>
            <Alert tone="danger" closable>
              本次回复未完整结束，请重试。
            </Alert>
            <Alert tone="accent" title="Pellion点评">
              三买成立后回抽不破中枢上沿。
            </Alert>
          </Stack>
        </section>

        <section className="nx-shell-card" aria-label="代码">
          <Stack gap={3}>
            <Text>
              行内代码 <Code>000001.SZ</Code> 与代码块：
            </Text>
            <CodeBlock language="json" code={'{\n  "symbol": "600519.SH",\n  "shares": 200\n}'} />
            <Divider>分隔</Divider>
            <EmptyState size="sm" icon="search" title="暂无匹配证券" description="换个代码或名称再试试。" />
          </Stack>
        </section>
      </div>

      <Dialog
        open={dialog}
        onOpenChange={setDialog}
        title="记录成交"
        description="成交会写入个人账本并重新计算持仓。"
        closable
        icon={<Icon name="edit" />}
        actions={
          <>
            <Button size="lg" onClick={() => setDialog(false)}>
              取消
            </Button>
            <Button size="lg" variant="primary" onClick={() => setDialog(false)}>
              保存
            </Button>
          </>
        }
      >
        <Stack gap={3}>
          <Field label="成交价格">
            <TextInput data-autofocus="" defaultValue="1688.50" />
          </Field>
        </Stack>
      </Dialog>
      <Toaster />
      <ConfirmHost />
    </div>
  );
}
