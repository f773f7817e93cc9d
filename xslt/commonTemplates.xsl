<?xml version="1.0" encoding="UTF-8"?>
<!-- Templates shared by the import sheets. A sheet that calls getFieldByIndex or csvFields
     defines the field separator $fs. The program splits text logs itself (the csv: functions),
     in time that grows with the file instead of its square; the templates' own forms serve
     other processors. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
                xmlns:exsl="http://exslt.org/common" xmlns:str="http://exslt.org/strings"
                xmlns:csv="urn:tolvenmark:csv" exclude-result-prefixes="exsl str csv">

  <!-- "20170624T090500", "2017-06-24T09:05:00" or "2017-06-24 09:05" into date and time
       attributes. -->
  <xsl:template name="datetime">
    <xsl:param name="value"/>
    <xsl:variable name="date">
      <xsl:choose>
        <xsl:when test="contains($value, 'T')">
          <xsl:value-of select="substring-before($value, 'T')"/>
        </xsl:when>
        <xsl:when test="contains($value, ' ')">
          <xsl:value-of select="substring-before($value, ' ')"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="$value"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="time">
      <xsl:choose>
        <xsl:when test="contains($value, 'T')">
          <xsl:value-of select="substring-after($value, 'T')"/>
        </xsl:when>
        <xsl:when test="contains($value, ' ')">
          <xsl:value-of select="substring-after($value, ' ')"/>
        </xsl:when>
      </xsl:choose>
    </xsl:variable>
    <xsl:if test="$date != ''">
      <xsl:attribute name="date">
        <xsl:choose>
          <xsl:when test="contains($date, '-')">
            <xsl:value-of select="$date"/>
          </xsl:when>
          <xsl:otherwise>
            <xsl:value-of select="concat(substring($date, 1, 4), '-', substring($date, 5, 2), '-', substring($date, 7, 2))"/>
          </xsl:otherwise>
        </xsl:choose>
      </xsl:attribute>
    </xsl:if>
    <xsl:if test="$time != ''">
      <xsl:attribute name="time">
        <xsl:choose>
          <xsl:when test="contains($time, ':')">
            <xsl:value-of select="$time"/>
          </xsl:when>
          <xsl:otherwise>
            <xsl:value-of select="concat(substring($time, 1, 2), ':', substring($time, 3, 2), ':', substring($time, 5, 2))"/>
          </xsl:otherwise>
        </xsl:choose>
      </xsl:attribute>
    </xsl:if>
  </xsl:template>

  <!-- Ten to the power of a whole exponent, which may be negative. -->
  <xsl:template name="power10">
    <xsl:param name="exponent"/>
    <xsl:param name="result" select="1"/>
    <xsl:choose>
      <xsl:when test="$exponent &gt; 0">
        <xsl:call-template name="power10">
          <xsl:with-param name="exponent" select="$exponent - 1"/>
          <xsl:with-param name="result" select="$result * 10"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:when test="$exponent &lt; 0">
        <xsl:call-template name="power10">
          <xsl:with-param name="exponent" select="$exponent + 1"/>
          <xsl:with-param name="result" select="$result div 10"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$result"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- Pascal in exponent notation ("2.0E7") to bar; a plain value is passed on as it is. An
       exponent that is not whole reads as no value (0), as other unreadable ones do. -->
  <xsl:template name="convertPascal">
    <xsl:param name="value"/>
    <xsl:variable name="mark">
      <xsl:choose>
        <xsl:when test="contains($value, 'e')">e</xsl:when>
        <xsl:when test="contains($value, 'E')">E</xsl:when>
      </xsl:choose>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="$mark != ''">
        <xsl:variable name="mantissa" select="substring-before($value, $mark)"/>
        <xsl:variable name="exponent" select="number(translate(substring-after($value, $mark), '+', ''))"/>
        <xsl:choose>
          <xsl:when test="normalize-space($mantissa) = '' or string($exponent) = 'NaN' or $exponent &gt; 400 or $exponent &lt; -400 or $exponent != floor($exponent)">0</xsl:when>
          <xsl:otherwise>
            <xsl:variable name="scale">
              <xsl:call-template name="power10">
                <xsl:with-param name="exponent" select="$exponent"/>
              </xsl:call-template>
            </xsl:variable>
            <xsl:value-of select="number($mantissa) * $scale div 100000"/>
          </xsl:otherwise>
        </xsl:choose>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$value"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- "45:30 min" to 2730; a value without colon is already seconds. -->
  <xsl:template name="time2sec">
    <xsl:param name="time"/>
    <xsl:choose>
      <xsl:when test="contains($time, ':')">
        <xsl:variable name="seconds" select="substring-after($time, ':')"/>
        <xsl:choose>
          <xsl:when test="contains($seconds, ' ')">
            <xsl:value-of select="substring-before($time, ':') * 60 + substring-before($seconds, ' ')"/>
          </xsl:when>
          <xsl:otherwise>
            <xsl:value-of select="substring-before($time, ':') * 60 + $seconds"/>
          </xsl:otherwise>
        </xsl:choose>
      </xsl:when>
      <xsl:when test="contains(normalize-space($time), ' ')">
        <xsl:value-of select="number(substring-before(normalize-space($time), ' '))"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="number($time)"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- 2730 to "45:30". -->
  <xsl:template name="sec2time">
    <xsl:param name="timeSec"/>
    <xsl:variable name="seconds" select="round(number($timeSec))"/>
    <xsl:value-of select="concat(floor($seconds div 60), ':', format-number($seconds mod 60, '00'))"/>
  </xsl:template>

  <!-- The sum of the numbers in front of the units of each node ("1.5 kg", "2 kg"). -->
  <xsl:template name="sum">
    <xsl:param name="values"/>
    <xsl:param name="total" select="0"/>
    <xsl:choose>
      <xsl:when test="$values">
        <xsl:variable name="text" select="normalize-space($values[1])"/>
        <xsl:variable name="number">
          <xsl:choose>
            <xsl:when test="contains($text, ' ')">
              <xsl:value-of select="substring-before($text, ' ')"/>
            </xsl:when>
            <xsl:otherwise>
              <xsl:value-of select="$text"/>
            </xsl:otherwise>
          </xsl:choose>
        </xsl:variable>
        <xsl:call-template name="sum">
          <xsl:with-param name="values" select="$values[position() &gt; 1]"/>
          <xsl:with-param name="total" select="$total + number($number)"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="format-number($total, '#.###')"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- How many temperatures below the current node are not the unit's zero, i.e. were really
       measured. Matched by local name, so any namespace version counts. -->
  <xsl:template name="temperatureSamples">
    <xsl:param name="units"/>
    <xsl:variable name="zero">
      <xsl:choose>
        <xsl:when test="$units = 'Imperial'">32</xsl:when>
        <xsl:when test="$units = 'Kelvin'">273.15</xsl:when>
        <xsl:otherwise>0</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:value-of select="count(.//*[local-name() = 'temperature'][number(.) != number($zero)])"/>
  </xsl:template>

  <!-- "12.5 m" to 12500. -->
  <xsl:template name="depth2mm">
    <xsl:param name="depth"/>
    <xsl:variable name="text" select="normalize-space($depth)"/>
    <xsl:variable name="number">
      <xsl:choose>
        <xsl:when test="contains($text, ' ')">
          <xsl:value-of select="substring-before($text, ' ')"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="$text"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:value-of select="round(number(format-number(number($number), '0.##')) * 1000)"/>
  </xsl:template>

  <!-- 12345 to "12.345": millimetres to metres, three decimals so that 12005 stays 12.005. -->
  <xsl:template name="mm2depth">
    <xsl:param name="depth"/>
    <xsl:value-of select="concat(floor($depth div 1000), '.', format-number($depth mod 1000, '000'))"/>
  </xsl:template>

  <!-- "Sat Jun 24 09:05:00 2017 " to "2017-6-24 09:05:00". -->
  <xsl:template name="convertDate">
    <xsl:param name="dateTime"/>
    <xsl:variable name="afterWeekday" select="normalize-space(substring-after(normalize-space($dateTime), ' '))"/>
    <xsl:variable name="month" select="substring-before($afterWeekday, ' ')"/>
    <xsl:variable name="afterMonth" select="substring-after($afterWeekday, ' ')"/>
    <xsl:variable name="day" select="substring-before($afterMonth, ' ')"/>
    <xsl:variable name="afterDay" select="substring-after($afterMonth, ' ')"/>
    <xsl:variable name="time" select="substring-before($afterDay, ' ')"/>
    <xsl:variable name="afterTime" select="concat(substring-after($afterDay, ' '), ' ')"/>
    <xsl:variable name="year" select="substring-before($afterTime, ' ')"/>
    <xsl:variable name="monthNumber" select="(string-length(substring-before('JanFebMarAprMayJunJulAugSepOctNovDec', $month)) div 3) + 1"/>
    <xsl:if test="string-length($month) = 3 and contains('JanFebMarAprMayJunJulAugSepOctNovDec', $month)">
      <xsl:value-of select="concat($year, '-', $monthNumber, '-', $day, ' ', $time)"/>
    </xsl:if>
  </xsl:template>

  <!-- Field number $index (from 0) of a line split at $fs. A quoted field may hold the
       separator; when its closing quote is not on this line it continues into $remaining. -->
  <xsl:template name="getFieldByIndex">
    <xsl:param name="index"/>
    <xsl:param name="line"/>
    <xsl:param name="remaining"/>
    <xsl:choose>
      <xsl:when test="$index &gt; 0">
        <xsl:variable name="rest">
          <xsl:choose>
            <xsl:when test="starts-with($line, '&quot;')">
              <xsl:if test="contains(substring($line, 2), '&quot;')">
                <xsl:variable name="afterQuoted" select="substring-after(substring($line, 2), '&quot;')"/>
                <xsl:if test="contains($afterQuoted, $fs)">
                  <xsl:value-of select="substring-after($afterQuoted, $fs)"/>
                </xsl:if>
              </xsl:if>
            </xsl:when>
            <xsl:when test="contains($line, $fs)">
              <xsl:value-of select="substring-after($line, $fs)"/>
            </xsl:when>
          </xsl:choose>
        </xsl:variable>
        <xsl:if test="$rest != '' or contains($line, $fs)">
          <xsl:call-template name="getFieldByIndex">
            <xsl:with-param name="index" select="$index - 1"/>
            <xsl:with-param name="line" select="$rest"/>
            <xsl:with-param name="remaining" select="$remaining"/>
          </xsl:call-template>
        </xsl:if>
      </xsl:when>
      <xsl:when test="starts-with($line, '&quot;')">
        <xsl:choose>
          <xsl:when test="contains(substring($line, 2), '&quot;')">
            <xsl:value-of select="substring-before(substring($line, 2), '&quot;')"/>
          </xsl:when>
          <xsl:otherwise>
            <xsl:value-of select="concat(substring($line, 2), '&#10;', substring-before($remaining, '&quot;'))"/>
          </xsl:otherwise>
        </xsl:choose>
      </xsl:when>
      <xsl:when test="contains($line, $fs)">
        <xsl:value-of select="substring-before($line, $fs)"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$line"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- ==== Text logs ==== -->

  <!-- The field separator of a text log: 0 a tab, 2 ";", 3 "|" where the sheet takes it,
       anything else ",". -->
  <xsl:template name="fieldSeparator">
    <xsl:param name="index"/>
    <xsl:param name="bar" select="false()"/>
    <xsl:choose>
      <xsl:when test="string($index) = '0'">
        <xsl:text>&#9;</xsl:text>
      </xsl:when>
      <xsl:when test="string($index) = '2'">;</xsl:when>
      <xsl:when test="string($index) = '3' and $bar">|</xsl:when>
      <xsl:otherwise>,</xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The number in a cell as XPath reads it, or nothing: units and other letters around it are
       dropped and a decimal comma counts as a point, so "12,5 m" gives 12.5 while "n/a" or an
       empty cell gives nothing at all (never NaN). -->
  <xsl:template name="csvNumber">
    <xsl:param name="value"/>
    <xsl:variable name="kept" select="translate($value, translate($value, '0123456789.,-', ''), '')"/>
    <xsl:variable name="text" select="translate($kept, ',', '.')"/>
    <!-- XPath reads a lone "-" or "." as zero: a number needs a digit. -->
    <xsl:if test="translate($text, '0123456789', '') != $text and string(number($text)) != 'NaN'">
      <xsl:value-of select="number($text)"/>
    </xsl:if>
  </xsl:template>

  <!-- A date cell split at its first ".", "-" or "/" into three parts, written as
       year-month-day. format 0 is day-month-year, 1 month-day-year, 2 year-month-day, and any
       other number gives 1900-1-1; without a format a four-digit first part is the year, else
       the day comes first. Nothing when the parts are not numbers. -->
  <xsl:template name="csvDate">
    <xsl:param name="value"/>
    <xsl:param name="format" select="''"/>
    <xsl:variable name="text" select="translate(normalize-space($value), '/.', '--')"/>
    <xsl:variable name="first" select="translate(substring-before($text, '-'), ' ', '')"/>
    <xsl:variable name="rest" select="substring-after($text, '-')"/>
    <xsl:variable name="second" select="translate(substring-before($rest, '-'), ' ', '')"/>
    <!-- A time after the date is no part of it. -->
    <xsl:variable name="third" select="substring-before(concat(normalize-space(substring-after($rest, '-')), ' '), ' ')"/>
    <xsl:variable name="order">
      <xsl:choose>
        <xsl:when test="normalize-space($format) != ''">
          <xsl:value-of select="normalize-space($format)"/>
        </xsl:when>
        <xsl:when test="string-length($first) = 4">2</xsl:when>
        <xsl:otherwise>0</xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="year">
      <xsl:choose>
        <xsl:when test="$order = '2'">
          <xsl:value-of select="$first"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="$third"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="month">
      <xsl:choose>
        <xsl:when test="$order = '1'">
          <xsl:value-of select="$first"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="$second"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:variable name="day">
      <xsl:choose>
        <xsl:when test="$order = '0'">
          <xsl:value-of select="$first"/>
        </xsl:when>
        <xsl:when test="$order = '1'">
          <xsl:value-of select="$second"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:value-of select="$third"/>
        </xsl:otherwise>
      </xsl:choose>
    </xsl:variable>
    <xsl:choose>
      <xsl:when test="not($order = '0' or $order = '1' or $order = '2')">1900-1-1</xsl:when>
      <xsl:when test="floor($year) = $year and floor($month) = $month and floor($day) = $day">
        <xsl:value-of select="concat($year, '-', $month, '-', $day)"/>
      </xsl:when>
    </xsl:choose>
  </xsl:template>

  <!-- A time cell in seconds, or nothing: "m:ss" and "h:mm:ss" as they read; a plain number is
       seconds, unless it has a fractional part and fractionIsMinutes is set ("1.5" is 1:30). -->
  <xsl:template name="csvSeconds">
    <xsl:param name="value"/>
    <xsl:param name="fractionIsMinutes" select="false()"/>
    <xsl:variable name="text" select="translate(normalize-space($value), ',', '.')"/>
    <xsl:choose>
      <xsl:when test="contains($text, ':')">
        <xsl:variable name="first" select="substring-before($text, ':')"/>
        <xsl:variable name="rest" select="substring-after($text, ':')"/>
        <xsl:variable name="seconds">
          <xsl:choose>
            <xsl:when test="contains($rest, ':')">
              <xsl:value-of select="($first * 60 + substring-before($rest, ':')) * 60 + number(concat('0', substring-after($rest, ':')))"/>
            </xsl:when>
            <xsl:otherwise>
              <xsl:value-of select="$first * 60 + number(concat('0', $rest))"/>
            </xsl:otherwise>
          </xsl:choose>
        </xsl:variable>
        <xsl:if test="string(number($seconds)) != 'NaN' and translate($first, '0123456789', '') != $first">
          <xsl:value-of select="round($seconds)"/>
        </xsl:if>
      </xsl:when>
      <xsl:when test="translate($text, '0123456789', '') != $text and string(number($text)) != 'NaN'">
        <xsl:choose>
          <xsl:when test="$fractionIsMinutes and contains($text, '.')">
            <xsl:value-of select="round($text * 60)"/>
          </xsl:when>
          <xsl:otherwise>
            <xsl:value-of select="round($text)"/>
          </xsl:otherwise>
        </xsl:choose>
      </xsl:when>
    </xsl:choose>
  </xsl:template>

  <!-- The records of a text log, one element r per line (empty lines left out), numbered from 1
       in n. A line whose double quotes do not pair up opens a quoted cell that runs on into the
       lines up to the next such line: those lines join it, separated by line feeds, and are no
       records of their own. An opening quote that never closes keeps its line alone. -->
  <xsl:template name="csvRecords">
    <xsl:param name="text"/>
    <xsl:choose>
      <xsl:when test="function-available('csv:records')">
        <xsl:copy-of select="csv:records($text)"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:variable name="lines" select="str:tokenize($text, '&#10;')"/>
        <xsl:variable name="oddLines">
          <xsl:for-each select="$lines">
            <xsl:if test="(string-length(.) - string-length(translate(., '&quot;', ''))) mod 2 = 1">
              <o n="{position()}"/>
            </xsl:if>
          </xsl:for-each>
        </xsl:variable>
        <xsl:variable name="odd" select="exsl:node-set($oddLines)/o"/>
        <xsl:for-each select="$lines">
          <xsl:variable name="n" select="position()"/>
          <xsl:variable name="before" select="count($odd[@n &lt; $n])"/>
          <xsl:if test="$before mod 2 = 0 or count($odd) = $before">
            <r n="{$n}">
              <xsl:value-of select="."/>
              <xsl:if test="$before mod 2 = 0 and $odd[@n = $n] and count($odd) &gt; $before + 1">
                <xsl:variable name="end" select="$odd[$before + 2]/@n"/>
                <xsl:for-each select="$lines[position() &gt; $n and position() &lt;= $end]">
                  <xsl:text>&#10;</xsl:text>
                  <xsl:value-of select="."/>
                </xsl:for-each>
              </xsl:if>
            </r>
          </xsl:if>
        </xsl:for-each>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- The cells of a text line as elements f, split at $fs as getFieldByIndex splits them: a
       line is split once instead of once per cell read. -->
  <xsl:template name="csvFields">
    <xsl:param name="line"/>
    <xsl:choose>
      <xsl:when test="function-available('csv:fields')">
        <xsl:copy-of select="csv:fields($line, $fs)"/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:call-template name="csvFieldsSlowly">
          <xsl:with-param name="line" select="$line"/>
        </xsl:call-template>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <!-- csvFields for processors without our functions (xsltproc): one level per cell. -->
  <xsl:template name="csvFieldsSlowly">
    <xsl:param name="line"/>
    <xsl:choose>
      <xsl:when test="starts-with($line, '&quot;') and contains(substring($line, 2), '&quot;')">
        <xsl:variable name="after" select="substring-after(substring($line, 2), '&quot;')"/>
        <f>
          <xsl:value-of select="substring-before(substring($line, 2), '&quot;')"/>
        </f>
        <xsl:if test="contains($after, $fs)">
          <xsl:call-template name="csvFieldsSlowly">
            <xsl:with-param name="line" select="substring-after($after, $fs)"/>
          </xsl:call-template>
        </xsl:if>
      </xsl:when>
      <xsl:when test="starts-with($line, '&quot;')">
        <f>
          <xsl:value-of select="substring($line, 2)"/>
        </f>
      </xsl:when>
      <xsl:when test="contains($line, $fs)">
        <f>
          <xsl:value-of select="substring-before($line, $fs)"/>
        </f>
        <xsl:call-template name="csvFieldsSlowly">
          <xsl:with-param name="line" select="substring-after($line, $fs)"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <f>
          <xsl:value-of select="$line"/>
        </f>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

</xsl:stylesheet>